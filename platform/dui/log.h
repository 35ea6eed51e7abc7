#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

// Where the toolkit's diagnostics go. platform/ cannot use the program's logger, so the program
// installs a sink that forwards to it; without one, lines go to the standard error stream.
namespace dui {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink (an empty function restores the standard error stream). Thread-safe.
void SetLogSink(LogSink sink);

void LogLine(std::string_view line);

template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace dui
