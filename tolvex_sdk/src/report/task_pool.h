#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The sender pool: a fixed set of threads that run queued tasks (send attempts) one each at a
// time, in queueing order.
namespace Tolvex {

class TaskPool {
 public:
  using Task = std::function<void()>;

  // The pool size for a machine that reports this many hardware threads: that number, or 2 when
  // it is below 3.
  static uint32_t SizeFor(unsigned hardware_threads);

  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();  // Stop

  // Stops the pool if it runs, then starts `count` threads. Tasks still queued run after the
  // start.
  void Start(uint32_t count);
  // Stops and joins every thread. A task that is running finishes first; queued tasks stay
  // queued and do not run. Must not be called from a pool thread.
  void Stop();
  // Queues a task at the back and wakes one waiting thread.
  void Post(Task task);

  bool started() const { return started_.load(); }

 private:
  // Waits for and takes the front task; false when the pool stops.
  bool Pop(Task& task);
  void WorkerMain();

  std::mutex queue_mutex_;
  std::condition_variable wake_;
  bool stop_ = false;       // guarded by queue_mutex_
  std::deque<Task> tasks_;  // guarded by queue_mutex_
  std::mutex start_mutex_;  // serialises Start and Stop
  std::atomic<bool> started_{false};
  std::vector<std::thread> threads_;
};

}  // namespace Tolvex
