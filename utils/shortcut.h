#pragma once

#include <string>

namespace utils {

// A link that starts a program, written as a freedesktop .desktop file
// (platform/desktop/desktop_entry.h). Texts are read up to their first NUL.
struct Shortcut {
  std::wstring target;       // the program the link starts
  std::wstring link_path;    // the link's file name; the Create operations make it the full path
  std::wstring arguments;    // a command line as utils::BuildCommandLine makes it; empty for none
  std::wstring description;  // the tooltip; empty for none
  std::wstring icon;         // an icon file; empty for the desktop's default

  // Place the link in the desktop user's desktop folder (created when missing). A link that
  // exists there is replaced, so that it starts the current target; a missing one is created,
  // except with `only_if_present`, which then creates nothing and gives true. False when the
  // folder cannot be had or the save fails. "name.lnk" is written as "name.desktop".
  bool CreateOnDesktop(bool only_if_present);
  // The same in the all-users start menu.
  bool CreateInStartMenu(bool only_if_present);

  // Writes the link file at `link_path`, replacing any file there only once the new one is
  // complete. False when that fails or `arguments` is not a well-formed command line.
  bool Save() const;

 private:
  bool CreateIn(int csidl, bool only_if_present);
};

}  // namespace utils
