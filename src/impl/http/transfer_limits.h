#pragma once

#include <chrono>
#include <cstddef>

namespace http {

// The bounds every transfer of the libcurl client keeps, so that no call hangs for ever and no
// answer takes unbounded memory.
struct TransferLimits {
  std::chrono::milliseconds connect_timeout{30000};
  // Under 1 byte per second for this long ends a transfer (libcurl result 28).
  std::chrono::seconds low_speed_time{60};
  // The most bytes a post keeps of its answer; more ends the transfer (result 23).
  size_t max_answer_bytes = 16 * 1024 * 1024;
  // The most bytes of header lines a transfer keeps; more ends it (result 23).
  size_t max_header_bytes = 256 * 1024;
};

// The limits transfers started from now on use. Safe to call from any thread.
TransferLimits CurrentTransferLimits();

// Replaces the limits for the rest of the process or until called again (tests shorten them).
void SetTransferLimitsForTesting(const TransferLimits& limits);

}  // namespace http
