#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "src/impl/http/http_response.h"

struct curl_slist;

namespace http {

// The posts of the libcurl client. They block the calling thread until the transfer ends, keep
// the answer's body (at most TransferLimits::max_answer_bytes) and report the call as
// "cgi_monitor". Safe to call from several threads at once.

// Tighter bounds a caller may set on one post.
struct PostLimits {
  // The most bytes kept of the answer; a longer one ends the transfer (result 23). Never above
  // TransferLimits::max_answer_bytes.
  std::optional<size_t> max_answer_bytes{};
  // The whole transfer's cut-off, connect included (result 28).
  std::optional<std::chrono::milliseconds> time_limit{};
};

// POST of `body` with the three standard headers: no Content-Type, "Content-Length: <n>" and
// "Ual-Access-Businessid: se_drm".
HttpResponse CurlPostJson(const std::string& url, const std::string& body, const PostLimits& limits = {});

// POST of `body` with exactly the caller's `headers` (owned by the caller; may be null).
HttpResponse CurlPost(const std::string& url, curl_slist* headers, const std::string& body,
                      const PostLimits& limits = {});

// The same with the header lines ("Name: value") sent in this order. When libcurl cannot take
// them nothing is sent, and the call reports and returns CURLE_OUT_OF_MEMORY.
HttpResponse CurlPost(const std::string& url, const std::vector<std::string>& header_lines, const std::string& body,
                      const PostLimits& limits = {});

}  // namespace http
