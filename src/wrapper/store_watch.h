#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dui/post.h"

// Watches for the store client's process while a window follows the store it started for an
// app, and tells the window once the store has gone: the first look after two intervals, then
// one per interval; when no store process is found, `message_id` is posted to the window and the
// watch ends.
//
// Threads: made and destroyed on the window's UI thread; the looks run on the watch's own thread,
// which touches nothing of the window but its handle. The destructor stops the watch and joins
// the thread (a look under way is finished first).
class StoreWatch {
 public:
  struct Seams {
    std::chrono::milliseconds interval{5000};
    // Whether a store client process runs.
    std::function<bool()> store_running;
  };
  // Every 5 s; the store runs while a process named "DuroviraZuraz.exe" (ASCII case ignored)
  // exists.
  static Seams DefaultSeams();

  StoreWatch(dui::WindowHandle window, int message_id, Seams seams);
  ~StoreWatch();
  StoreWatch(const StoreWatch&) = delete;
  StoreWatch& operator=(const StoreWatch&) = delete;

 private:
  void Run(dui::WindowHandle window, int message_id);
  // Waits one interval; false when the watch is stopped meanwhile.
  bool Pause();

  const Seams seams_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};
