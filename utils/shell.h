#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// Opens `file` the way the desktop shell would, without a shell:
// - an https link (scheme compared without regard to case) is handed to `xdg-open` as its one
//   argument; `parameters` are not used then;
// - anything else is started as a program (a name without "/" is looked up in PATH) with the
//   arguments of `parameters`, a command line as utils::BuildCommandLine makes it, read up to its
//   first NUL and split by platform::process::SplitCommandLine. Other links and files that are
//   not executable are refused by the start itself (ENOENT, EACCES, ENOEXEC).
// `working_folder` (may be empty: the caller's) becomes the program's current folder.
// With `as_desktop_user` the program runs as the desktop user when the installer runs as root
// on that user's behalf (platform::process::StartOptions::as_desktop_user): for programs the
// person sees, such as the store client. Off, the program keeps the installer's rights, as setup
// programs and a new installer must. A link opened through `xdg-open` always runs as the
// desktop user: a browser started as root would be a hole.
// Result: with `wait`, the program's exit code (128 + signal when it was killed, ECHILD when its
// end could not be observed); without, 0 once it runs. When it cannot start, the errno value of the
// failure; parameters that are not a well-formed command line give EINVAL and start nothing.
// A caller cannot tell an exit code from a start failure by the value alone.
uint32_t ShellExecuteOpen(const std::wstring& file, std::wstring_view parameters, bool wait,
                          const std::wstring& working_folder, bool as_desktop_user = false);

}  // namespace utils
