#pragma once

#include <string>

namespace segdl {

// The check every target path passes before a download starts: the file name (the text after the
// last "/") must not be empty, "." or "..", nor hold any of " * / : < > ? \ |; the path must hold
// no NUL and resolve to a full path. On success `full_path` receives the full, normalised path.
bool GetFullTargetPath(const std::string& path, std::string& full_path);

// The text of `path` before its last "/"; empty when there is none.
std::string GetDirectory(const std::string& path);

}  // namespace segdl
