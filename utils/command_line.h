#pragma once

#include <map>
#include <string>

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

}  // namespace utils
