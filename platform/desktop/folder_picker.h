#pragma once

#include <filesystem>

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

// Runs `zenity --file-selection --directory` (found in PATH, no shell) as the desktop user,
// reads the folder it writes on its standard output and waits for it to end; blocks until the
// person has chosen or cancelled. Exit code 0 gives the folder, 1 a cancel; anything else
// (no zenity, no display) is a failure.
FolderPick PickFolder();

}  // namespace platform::desktop
