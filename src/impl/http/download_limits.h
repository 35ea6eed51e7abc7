#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace http {

// Bounds a caller may put on one download, beside the transfer limits every call keeps.
struct DownloadLimits {
  // A body longer than this, by its Content-Length or as it streams in, ends the transfer.
  std::optional<int64_t> max_bytes{};
  // Once another thread sets it, the transfer ends within about a second.
  const std::atomic<bool>* stop = nullptr;
  // The whole call's cut-off, retries included.
  std::optional<std::chrono::milliseconds> time_limit{};
};

}  // namespace http
