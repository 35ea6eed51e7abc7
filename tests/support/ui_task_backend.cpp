/*
 * Queues tasks from other threads under one mutex. The UI thread runs at most one per
 * WaitForEvents call, in place of waiting on the real backend. It then marks the task done and
 * wakes the threads waiting on the condition variable.
 */
#include "tests/support/ui_task_backend.h"

#include <algorithm>

namespace testsupport {

void UiTaskBackend::WaitForEvents(std::optional<std::chrono::milliseconds> timeout) {
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(mutex_);
    if (!tasks_.empty()) {
      task = tasks_.front();
      tasks_.pop_front();
    }
  }
  if (!task) {
    inner_.WaitForEvents(timeout);
    return;
  }
  task->run();
  std::lock_guard lock(mutex_);
  task->done = true;
  done_.notify_all();
}

bool UiTaskBackend::RunOnUi(std::function<void()> task, std::chrono::milliseconds patience) {
  auto entry = std::make_shared<Task>();
  entry->run = std::move(task);
  std::unique_lock lock(mutex_);
  tasks_.push_back(entry);
  inner_.Wake();
  if (done_.wait_for(lock, patience, [&] { return entry->done; })) return true;
  // Not yet taken by the UI thread, so erasing it here means it never runs.
  auto queued = std::find(tasks_.begin(), tasks_.end(), entry);
  if (queued != tasks_.end()) {
    tasks_.erase(queued);
    return false;
  }
  // Taken just now: it runs to its end.
  done_.wait(lock, [&] { return entry->done; });
  return true;
}

}  // namespace testsupport
