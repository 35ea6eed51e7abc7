#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process/spawn.h"

// The desktop's folder picker: zenity's folder selection.
namespace platform::desktop {

struct FolderPick {
  // kClosed: Close ended the picker; its answer, if any, is not taken.
  enum class Outcome { kChosen, kCancelled, kFailed, kClosed };
  Outcome outcome = Outcome::kCancelled;
  // kChosen: the folder as the picker wrote it (its line end removed).
  std::filesystem::path folder;
  // kFailed: the errno value when the picker could not be started (ENOENT: zenity is not
  // installed), else 0 and its exit code; an answer that is empty or longer than
  // kMaxPickerAnswer fails with exit code 0.
  int start_error = 0;
  int exit_code = 0;
};

// The longest answer taken: far beyond any path the system can open.
inline constexpr size_t kMaxPickerAnswer = 16384;

// One run of `zenity --file-selection --directory --title <title>` (found in PATH, no shell) as
// the desktop user. It is started by the constructor, so the caller knows its process (and can
// look for its window) at once; Wait then reads the folder it writes on its standard output
// and waits for it to end. Exit code 0 gives the folder, 1 a cancel; anything else (no zenity,
// no display) is a failure. Close ends a picker whose answer is no longer wanted.
// Threads: constructed on one thread, Wait called once, on that thread or another; Close on a
// thread other than Wait's, while Wait runs or before the object goes.
class FolderPicker {
 public:
  // How long Close lets the picker end on SIGTERM before it kills it, and then waits for the kill.
  static constexpr std::chrono::milliseconds kTermWait{500};
  static constexpr std::chrono::milliseconds kKillWait{300};

  // How Close found or left the picker.
  enum class Closing {
    kNotRunning,    // it had ended already, or never started
    kTerminated,    // it ended on SIGTERM
    kKilled,        // it ended only on SIGKILL
    kStillRunning,  // it had not ended kKillWait after SIGKILL either
  };

  explicit FolderPicker(const std::string& title);
  ~FolderPicker();
  FolderPicker(const FolderPicker&) = delete;
  FolderPicker& operator=(const FolderPicker&) = delete;

  // The picker's process; 0 when it could not be started.
  pid_t pid() const { return child_.valid() ? child_.pid() : 0; }
  // Blocks until the person has chosen or cancelled (at once when the picker did not start), or
  // until Close, which makes it return kClosed without waiting any longer for the picker.
  FolderPick Wait();
  // Ends the picker: SIGTERM, then SIGKILL when it still runs kTermWait later. Returns once it
  // has ended, at most kTermWait + kKillWait later. The ended picker is reaped by its watch.
  Closing Close();

 private:
  // Reads the answer until the picker closes its output or Close is called; false on Close.
  bool ReadAnswer(std::string& answer);

  process::Child child_;
  int start_error_ = 0;
  int answer_fd_ = -1;  // the read end of the picker's standard output
  int close_fd_ = -1;   // an eventfd that Close makes readable, which ends Wait's read
  std::atomic<bool> closed_{false};
};

}  // namespace platform::desktop
