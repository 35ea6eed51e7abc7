#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "src/impl/http/download_limits.h"
#include "src/impl/http/http_response.h"
#include "src/impl/http/winhttp_session.h"

namespace http {

// The WinHTTP client's operations: the callers' second attempt after the libcurl client. Each
// blocks the calling thread, makes up to three attempts inside one call, reports the call once
// as "cgi_monitor", and gives the WinHTTP error number (or a target's errno) in `error_code`
// and 404 as `http_code` when no answer arrived. Safe to call from several threads at once.

// Milliseconds.
struct WinHttpTimeouts {
  int32_t resolve = 0;
  int32_t connect = 60000;
  int32_t send = 30000;
  int32_t receive = 30000;
};

// GET of `url` whose body streams into `target` as it arrives (the file is made at the first
// body byte: an empty body writes none). `progress` gets percentages when the answer has a
// Content-Length. `timeouts` replace the four defaults. `limits` bound the whole call
// (WinHttpSession::limits).
HttpResponse WinHttpGet(const std::string& url, const std::filesystem::path& target,
                        const WinHttpSession::Progress& progress, std::optional<WinHttpTimeouts> timeouts = {},
                        const DownloadLimits& limits = {});
// The download callers name: the same as WinHttpGet (URLs are UTF-8 throughout here).
HttpResponse WinHttpDownload(const std::string& url, const std::filesystem::path& target,
                             const WinHttpSession::Progress& progress, std::optional<WinHttpTimeouts> timeouts = {},
                             const DownloadLimits& limits = {});

// POST of `body` with "Content-Length: <n>", "Content-Type: <content_type>" (callers pass an
// empty one) and "Ual-Access-Businessid: se_drm"; the answer, decoded to UTF-8, in `body`.
HttpResponse WinHttpPost(const std::string& url, const std::string& body, const std::string& content_type);

}  // namespace http
