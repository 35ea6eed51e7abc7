#pragma once

#include <string_view>

// Runs every decoder of the reporting protocol over the same bytes: the bare packages, the
// structure values, the reply envelope, the reply frame and body, and gzip. Shared by the
// bounded fuzz test and the libFuzzer target.
namespace report_fuzz {

void DecodeEverything(std::string_view bytes);

}  // namespace report_fuzz
