#pragma once

#include <string>

namespace utils {

// Reads the base board's maker (platform::sysinfo::ReadBoardVendor) and keeps it as the
// process's base-board text with every "\r", "\n", blank and "Manufacturer" removed, in this
// order (a maker "Acme Board Ltd." becomes "AcmeBoardLtd."); empty when it cannot be read.
// Callers run it once per process.
void QueryBaseBoardVendor();

// The base-board text kept by the last QueryBaseBoardVendor; empty before.
std::string GetBaseBoardVendor();

// The text with every occurrence of `pattern` removed.
std::string EraseAll(const std::string& text, const char* pattern);

}  // namespace utils
