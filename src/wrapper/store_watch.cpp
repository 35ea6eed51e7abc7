#include "src/wrapper/store_watch.h"

#include <utility>

#include "src/tool/store_programs.h"
#include "utils/processes.h"

StoreWatch::Seams StoreWatch::DefaultSeams() {
  return {std::chrono::milliseconds(5000), [] { return utils::FindProcessId(kStoreExeName) != 0; }};
}

StoreWatch::StoreWatch(dui::WindowHandle window, int message_id, Seams seams) : seams_(std::move(seams)) {
  thread_ = std::thread([this, window, message_id] { Run(window, message_id); });
}

StoreWatch::~StoreWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  thread_.join();
}

bool StoreWatch::Pause() {
  std::unique_lock lock(mutex_);
  return !stop_changed_.wait_for(lock, seams_.interval, [this] { return stop_; });
}

void StoreWatch::Run(dui::WindowHandle window, int message_id) {
  // The store needs a moment to start before its absence means anything.
  if (!Pause()) return;
  do {
    if (!Pause()) return;
  } while (seams_.store_running());
  // A window gone meanwhile refuses the message.
  dui::Post(window, message_id);
}
