/*
 * Defines the HTTP uploader's send, which fails every attempt at once.
 */
#include "tolvex_sdk/src/report/uploader.h"

namespace Tolvex {

bool HttpUploader::Send(const std::string&, int, const std::string&, std::string*, bool) { return false; }

}  // namespace Tolvex
