#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/process/spawn.h"

// The desktop's folder picker: zenity's folder selection.
namespace platform::desktop {

struct FolderPick {
  enum class Outcome { kChosen, kCancelled, kFailed };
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
// no display) is a failure.
// Threads: constructed on one thread, Wait called once, on that thread or another.
class FolderPicker {
 public:
  explicit FolderPicker(const std::string& title);
  ~FolderPicker();
  FolderPicker(const FolderPicker&) = delete;
  FolderPicker& operator=(const FolderPicker&) = delete;

  // The picker's process; 0 when it could not be started.
  pid_t pid() const { return child_.valid() ? child_.pid() : 0; }
  // Blocks until the person has chosen or cancelled (at once when the picker did not start).
  FolderPick Wait();

 private:
  process::Child child_;
  int start_error_ = 0;
  int answer_fd_ = -1;  // the read end of the picker's standard output
};

}  // namespace platform::desktop
