#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Splits a command line into its arguments. This is the exact inverse of the quoting of
// utils::QuoteArgument / utils::BuildCommandLine:
// - arguments are separated by blanks (spaces and tabs); leading, trailing and repeated blanks
//   make no arguments;
// - an argument that starts with a double quote runs to the next unescaped double quote; inside
//   it "\\" stands for one backslash and "\"" for a double quote; "" is an empty argument;
// - any other argument is a word taken as it stands, backslashes included.
// Text that quoting cannot have produced is refused rather than guessed at, and gives an empty
// optional: a quote without its closing quote, a backslash inside quotes that is followed by
// anything but a backslash or a quote, text glued to a closing quote, and a double quote in the
// middle of an unquoted word.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view text);

}  // namespace platform::process
