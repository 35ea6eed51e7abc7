#pragma once

#include <map>
#include <string>
#include <string_view>

// Command lines for the programs we start (setup programs, the store client, a newer installer).
// They parse exactly this text, so quoting, escapes and spaces are a shared format; the inverse
// is platform::process::SplitCommandLine.
namespace utils {

// `value` (UTF-8) in double quotes followed by one space. Inside the quotes every backslash is
// doubled and every double quote is preceded by a backslash. An empty value gives "" and a space.
std::wstring QuoteArgument(const std::string& value);

// For every option in ascending byte order of the names: "--", the name as it stands, a space,
// QuoteArgument(value). Every option, the last included, ends with a space; no options give an
// empty text.
std::wstring BuildCommandLine(const std::map<std::string, std::string>& options);

// Registers the URL scheme under HKEY_CLASSES_ROOT so that links "<scheme>:..." open
// `executable` with the link as its argument. Every one of the six writes is tried; true only
// when all of them succeeded.
bool RegisterUrlProtocol(std::wstring_view scheme, std::wstring_view description, std::wstring_view executable);

}  // namespace utils
