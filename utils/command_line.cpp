#include "utils/command_line.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace utils {

std::wstring QuoteArgument(const std::string& value) {
  if (value.empty()) return L"\"\" ";
  std::string escaped = ReplaceAll(value, "\\", "\\\\");
  escaped = ReplaceAll(escaped, "\"", "\\\"");
  return Utf8ToWide(fmt::format("\"{}\" ", escaped));
}

std::wstring BuildCommandLine(const std::map<std::string, std::string>& options) {
  std::wstring line;
  for (const auto& [name, value] : options) {
    line += Utf8ToWide(fmt::format("--{} ", name));
    line += QuoteArgument(value);
  }
  return line;
}

}  // namespace utils
