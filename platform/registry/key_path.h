#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Key paths and name comparison shared by the registry backends.
namespace platform::registry {

// The names of a key path: "" is the hive's root key (no names) and one trailing "\" is ignored,
// as the registry does. Any other empty name ("\A", "A\\B") makes the path invalid.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

// The form in which key and value names are compared: every character in upper case, as the
// registry compares them. UTF-8 in, UTF-8 out; bytes that are not UTF-8 stay as they are.
std::string FoldName(std::string_view name);

// The folded names of a valid path joined with "\": the same text for every spelling of a key.
std::optional<std::string> FoldKeyPath(std::string_view path);

}  // namespace platform::registry
