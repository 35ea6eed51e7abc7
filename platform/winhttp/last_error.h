#pragma once

#include <cstdint>

namespace platform::winhttp {

// Records `error` as the calling thread's last error; returns false, what every failing call
// returns.
bool Fail(uint32_t error);

}  // namespace platform::winhttp
