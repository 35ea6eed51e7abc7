// libFuzzer entry point for the reporting decoders (built with -DZV_BUILD_FUZZERS=ON and clang).
#include <cstddef>
#include <cstdint>

#include "tests/tolvex_sdk/src/report/decode_everything.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  report_fuzz::DecodeEverything({reinterpret_cast<const char*>(data), size});
  return 0;
}
