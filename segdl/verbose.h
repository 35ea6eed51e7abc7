#pragma once

#include <functional>
#include <string>

namespace segdl {

using VerboseFunctor = std::function<void(const std::string&)>;

// Formats one log text printf-style and hands it to `verbose` when that is set; a text that cannot
// be formatted is dropped. Every log text of the downloader goes through here.
void OutputVerbose(VerboseFunctor verbose, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace segdl
