/*
 * Builds quoted command lines from option maps and registers URL schemes under HKEY_CLASSES_ROOT.
 */
#include "utils/command_line.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "utils/registry.h"
#include "utils/text.h"

namespace utils {

std::wstring QuoteArgument(const std::string& value) {
  if (value.empty()) return L"\"\" ";
  // Backslashes are doubled before quotes are escaped, because the other order would double the
  // backslashes just added. The value a"b\c becomes "a\"b\\c" followed by a space.
  std::string escaped = ReplaceAll(value, "\\", "\\\\");
  escaped = ReplaceAll(escaped, "\"", "\\\"");
  return Utf8ToWide(fmt::format("\"{}\" ", escaped));
}

std::wstring BuildCommandLine(const std::map<std::string, std::string>& options) {
  std::wstring line;
  for (const auto& [name, value] : options) {
    // The map orders names, so {path: C:\x, mode: ""} gives --mode "" --path "C:\\x" with a
    // trailing space.
    line += Utf8ToWide(fmt::format("--{} ", name));
    line += QuoteArgument(value);
  }
  return line;
}

bool RegisterUrlProtocol(std::wstring_view scheme, std::wstring_view description, std::wstring_view executable) {
  const std::wstring key(scheme);
  const std::wstring path(executable);
  const std::wstring open_key = key + L"\\shell\\open";
  bool ok = true;
  // Each write stands before && ok, so a failed write does not skip the later ones.
  ok = RegWriteString(HKEY_CLASSES_ROOT, key, L"", description) && ok;
  ok = RegWriteString(HKEY_CLASSES_ROOT, key, L"URL Protocol", path) && ok;
  ok = RegWriteString(HKEY_CLASSES_ROOT, key + L"\\DefaultIcon", L"", path + L",1") && ok;
  ok = RegWriteString(HKEY_CLASSES_ROOT, key + L"\\shell", L"", L"") && ok;
  ok = RegWriteString(HKEY_CLASSES_ROOT, open_key, L"", L"") && ok;
  // The open command quotes the executable and the link, which takes the place of %1.
  ok = RegWriteString(HKEY_CLASSES_ROOT, open_key + L"\\command", L"", fmt::format(L"\"{}\" \"%1\"", path)) && ok;
  return ok;
}

}  // namespace utils
