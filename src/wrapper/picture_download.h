#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wrapper {

// One picture fetched from the network for a window: the carousel's pictures and the SDK
// window's app icon.
struct PictureDownload {
  std::string url{};                     // must be https, else no request and false
  std::filesystem::path target{};        // written only when the picture is good; else nothing is left there
  int64_t max_bytes = 8 << 20;           // a longer body, declared or streamed, ends the transfer
  bool winhttp_retry = false;            // a second attempt over http::WinHttpDownload when libcurl fails
  const std::atomic<bool>* stop = nullptr;   // set: the transfer ends soon, false
  std::optional<std::chrono::milliseconds> time_limit{};  // the whole call's cut-off, when set
};

// True when `target` now holds a PNG or JPEG picture that decodes, of at most 4096 x 4096.
// The body goes to a new file beside `target` (created exclusively, never through a link) that
// replaces `target` only once it decodes; a link at `target` is replaced, never followed. Blocks
// the calling thread; every failure is logged.
bool DownloadPicture(const PictureDownload& request);

}  // namespace wrapper
