/*
 * Runs posted tasks on a set of worker threads that share one deque guarded by a mutex and a
 * condition variable. Start and Stop are serialised by start_mutex_. Stop sets stop_ under the
 * queue lock and wakes every worker so that each waiting Pop returns false, then joins all
 * threads.
 */
#include "tolvex_sdk/src/report/task_pool.h"

#include <utility>

namespace Tolvex {

// One or two hardware threads still give 2 workers; 8 gives 8.
uint32_t TaskPool::SizeFor(unsigned hardware_threads) { return hardware_threads < 3 ? 2 : hardware_threads; }

TaskPool::~TaskPool() { Stop(); }

void TaskPool::Start(uint32_t count) {
  Stop();
  std::lock_guard start_lock(start_mutex_);
  if (started_.load()) return;
  started_.store(true);
  {
    std::lock_guard lock(queue_mutex_);
    stop_ = false;
  }
  for (uint32_t i = 0; i < count; ++i) threads_.emplace_back([this] { WorkerMain(); });
}

void TaskPool::Stop() {
  std::lock_guard start_lock(start_mutex_);
  if (!started_.load()) return;
  started_.store(false);
  {
    std::lock_guard lock(queue_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void TaskPool::Post(Task task) {
  {
    std::lock_guard lock(queue_mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool TaskPool::Pop(Task& task) {
  std::unique_lock lock(queue_mutex_);
  // The predicate absorbs spurious wake-ups. stop_ is checked before the queue, so a stop leaves
  // the queued tasks untaken.
  wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
  if (stop_) return false;
  task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

void TaskPool::WorkerMain() {
  Task task;
  while (started_.load() && Pop(task)) {
    if (!started_.load()) break;
    task();
    // Drops the finished task and its captures before the thread waits for the next one.
    task = nullptr;
  }
}

}  // namespace Tolvex
