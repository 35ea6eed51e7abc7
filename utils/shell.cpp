/*
 * Starts a program, or hands an https link to xdg-open, through platform::process::Start. Wide
 * texts are converted to UTF-8, and when asked it waits for the program and returns its status.
 */
#include "utils/shell.h"

#include <errno.h>

#include <optional>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/process/split.h"
#include "utils/text.h"

namespace utils {

uint32_t ShellExecuteOpen(const std::wstring& file, std::wstring_view parameters, bool wait,
                          const std::wstring& working_folder, bool as_desktop_user) {
  std::string program = WideToUtf8(file);
  std::vector<std::string> args;
  if (IsHttpsUrl(program)) {
    args.push_back(program);
    program = "xdg-open";
    // Forced on whatever the caller passed, so the link's handler never keeps the installer's
    // rights.
    as_desktop_user = true;
  } else {
    // The parameters are cut at the first NUL before splitting. A malformed command line returns
    // EINVAL before anything is started.
    const std::wstring_view command_line = parameters.substr(0, parameters.find(L'\0'));
    std::optional<std::vector<std::string>> split =
        platform::process::SplitCommandLine(WideToUtf8(command_line));
    if (!split) return EINVAL;
    args = std::move(*split);
  }

  platform::process::StartOptions options;
  options.working_dir = WideToUtf8(working_folder);
  options.as_desktop_user = as_desktop_user;
  platform::process::StartResult started = platform::process::Start(program, args, options);
  if (started.error != 0) return static_cast<uint32_t>(started.error);
  if (!wait) return 0;
  // Blocks until the child ends; its status becomes the result unless the end could not be
  // observed.
  const int status = started.child.Wait();
  // An end nobody could observe (SIGCHLD ignored, the child reaped elsewhere) is no success.
  return status == platform::process::kStatusUnknown ? ECHILD : static_cast<uint32_t>(status);
}

}  // namespace utils
