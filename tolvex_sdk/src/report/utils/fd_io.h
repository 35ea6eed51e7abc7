#pragma once

#include <string>

// Whole-file reads and rewrites through an open descriptor, for the SDK's small state files
// that stay open (and locked) from the read to the write.
namespace Tolvex {

// Everything from offset 0 to the end; what could be read when a read fails.
std::string ReadWholeFile(int fd);

// Makes `content` the whole file: written from offset 0, then the file cut to its length. False
// when either step fails.
bool ReplaceFileContent(int fd, const std::string& content);

}  // namespace Tolvex
