/*
 * Runs a program and hands its standard output to on_line one line at a time, without the line
 * feed. A line longer than max_line is dropped whole, and reading stops as soon as on_line returns
 * false.
 */
#include "platform/sysinfo/command_lines.h"

namespace platform::sysinfo {

StreamedCommandResult RunCommandLines(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds timeout, size_t max_line,
                                      const std::function<bool(std::string_view line)>& on_line) {
  std::string line;
  bool overlong = false;  // the current line passed max_line: drop it up to its line feed
  return RunCommandStreaming(
      program, args, timeout, OutputStreams::kStdoutOnly, [&](std::string_view chunk) {
        // An empty chunk marks the end of the output: a last line without a line feed is delivered
        // unless it is empty or was overlong.
        if (chunk.empty()) return overlong || line.empty() || on_line(line);  // the last line
        while (!chunk.empty()) {
          const size_t end = chunk.find('\n');
          const std::string_view piece = chunk.substr(0, end);
          if (!overlong) {
            // E.g. with max_line 4, "ab" already kept and "cde" arriving, 2 + 3 > 4, so the line
            // is dropped up to its next line feed.
            if (line.size() + piece.size() > max_line) {
              overlong = true;
              line.clear();
            } else {
              line.append(piece);
            }
          }
          if (end == std::string_view::npos) break;
          chunk.remove_prefix(end + 1);
          // An overlong line is never passed on; its flag resets at its line feed.
          if (!overlong && !on_line(line)) return false;
          line.clear();
          overlong = false;
        }
        return true;
      });
}

}  // namespace platform::sysinfo
