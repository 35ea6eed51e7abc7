#pragma once

#include <chrono>
#include <string>

namespace utils {

// How long RunCommandCapture lets a command run before it is killed.
inline constexpr std::chrono::milliseconds kCommandTimeout{30000};

// Runs a command line (split as platform::process::SplitCommandLine splits it; its first word
// must be an absolute program path) without a shell and returns every byte it wrote to its
// standard output and standard error, unchanged; of a longer output the first 16 MiB, and the
// cut is logged. The empty string when the command line cannot be split, the program cannot be
// started, or it has not ended within `timeout` (it is killed then).
std::string RunCommandCapture(const std::string& command_line, std::chrono::milliseconds timeout = kCommandTimeout);

}  // namespace utils
