#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dui/backend.h"

namespace testsupport {

// A backend for window tests in which another thread stands for the user: it forwards to a real
// backend and, between its waits, runs tasks other threads hand to the UI thread, so they can
// look at windows and controls without racing the loop.
// Threads: RunOnUi from any thread but the UI thread; the rest as Backend.
class UiTaskBackend final : public dui::Backend {
 public:
  explicit UiTaskBackend(dui::Backend& inner) : inner_(inner) {}

  std::unique_ptr<dui::NativeWindow> CreateWindow(const dui::NativeWindowOptions& options,
                                                  dui::NativeEvents& events) override {
    return inner_.CreateWindow(options, events);
  }
  void WaitForEvents(std::optional<std::chrono::milliseconds> timeout) override;
  void Wake() override { inner_.Wake(); }

  // Runs `task` on the UI thread at its next wait and returns once it has run. False when the UI
  // thread has not taken it within `patience` (no loop runs there): it is then dropped unrun.
  bool RunOnUi(std::function<void()> task, std::chrono::milliseconds patience);

 private:
  struct Task {
    std::function<void()> run;
    bool done = false;
  };

  dui::Backend& inner_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Task>> tasks_;
};

}  // namespace testsupport
