#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "segdl/options.h"
#include "segdl/slice_manager.h"

namespace segdl {

// Calls `progress_functor` every 500 ms with the file size (-1 unknown) and the bytes
// downloaded so far, on a task of its own, until `stop_event` or `user_stop_event` is set.
class ProgressHandler {
 public:
  ProgressHandler(const Options* options, std::shared_ptr<SliceManager> slice_manager);
  // Waits until the task has ended; set `stop_event` first.
  virtual ~ProgressHandler();
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;

 private:
  void run() const;

  std::future<void> task_;
  const Options* options_;
  std::shared_ptr<SliceManager> slice_manager_;
};

// Calls `speed_functor` every 1000 ms with the bytes gained since its previous report, on a task
// of its own, until `stop_event` or `user_stop_event` is set. While discarded bytes keep the
// total below the last reported one nothing is reported.
class SpeedHandler {
 public:
  SpeedHandler(int64_t downloaded, const Options* options, std::shared_ptr<SliceManager> slice_manager);
  // Waits until the task has ended; set `stop_event` first.
  virtual ~SpeedHandler();
  SpeedHandler(const SpeedHandler&) = delete;
  SpeedHandler& operator=(const SpeedHandler&) = delete;

 private:
  void run();

  std::future<void> task_;
  // Starts as the downloaded total at construction.
  int64_t last_reported_;
  const Options* options_;
  std::shared_ptr<SliceManager> slice_manager_;
};

}  // namespace segdl
