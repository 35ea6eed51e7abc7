#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysinfo/command_stream.h"

namespace platform::sysinfo {

// Runs `program`, which must be an absolute path (never looked up in PATH, never through a
// shell), with `args`, and hands each line of its standard output, without the line feed, to
// `on_line` as it arrives; a last line without a line feed counts too. Lines longer than
// `max_line` bytes are dropped whole, so memory stays bounded. Standard input and standard error
// are /dev/null. When `on_line` returns false, or `timeout` has passed, the program is killed
// and reaped; nothing waits longer than the time-out.
StreamedCommandResult RunCommandLines(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds timeout, size_t max_line,
                                      const std::function<bool(std::string_view line)>& on_line);

}  // namespace platform::sysinfo
