/*
 * Posts a body with libcurl and reports each call as "cgi_monitor". CurlPostJson builds its header
 * lines for the vector overload. That overload turns the lines into a curl_slist it owns and
 * passes it to the slist overload, which runs the transfer.
 */
#include "src/impl/http/curl_post.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "src/impl/http/cgi_monitor.h"
#include "src/impl/http/curl_callbacks.h"
#include "src/impl/http/curl_transfer.h"
#include "src/impl/http/transfer_limits.h"

namespace http {
namespace {

// Frees the whole list, so an Slist owns every node appended to it.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends one header; false when libcurl cannot (the list is left as it was).
bool Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  // release() comes before reset() so the old head, now part of `grown`, is not freed.
  list.reset(grown);
  return true;
}

}  // namespace

HttpResponse CurlPostJson(const std::string& url, const std::string& body, const PostLimits& limits) {
  // An empty value makes libcurl leave out its own form content type.
  return CurlPost(url,
                  {"Content-Type: ", fmt::format("Content-Length: {}", body.size()),
                   fmt::format("Ual-Access-Businessid: {}", kBusinessId)},
                  body, limits);
}

HttpResponse CurlPost(const std::string& url, const std::vector<std::string>& header_lines, const std::string& body,
                      const PostLimits& limits) {
  // Freed only after the inner CurlPost returns, which is after libcurl last reads it.
  Slist headers;
  for (const std::string& line : header_lines) {
    if (Append(headers, line)) continue;
    // Nothing was sent; the call still counts as a request that failed.
    HttpResponse response;
    SetCurlError(response, CURLE_OUT_OF_MEMORY);
    CgiMonitor(url, body).Report(response);
    return response;
  }
  return CurlPost(url, headers.get(), body, limits);
}

HttpResponse CurlPost(const std::string& url, curl_slist* headers, const std::string& body, const PostLimits& limits) {
  const CgiMonitor monitor(url, body);
  HttpResponse response;
  const CurlEasy curl = NewCurlEasy();
  if (!curl) {
    SetCurlError(response, CURLE_FAILED_INIT);
    monitor.Report(response);
    return response;
  }
  const size_t process_limit = CurrentTransferLimits().max_answer_bytes;
  // The smaller of the two bounds: a caller limit of 4096 keeps 4096. A caller limit above the
  // process's, or no caller limit, keeps the process's.
  BoundedBody answer{response.body, std::min(limits.max_answer_bytes.value_or(process_limit), process_limit)};
  CurlOptions options(curl.get());
  SetTransferOptions(options, url, response);
  if (limits.time_limit) options.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.time_limit->count()));
  // libcurl reads body.data() in place during PerformTransfer without copying it, so `body` must
  // stay unchanged until the call returns. The explicit size lets bytes after a zero byte be sent.
  options.Set(CURLOPT_HTTPHEADER, headers)
      .Set(CURLOPT_WRITEDATA, &answer)
      .Set(CURLOPT_WRITEFUNCTION, &CurlWriteBody)
      .Set(CURLOPT_POST, 1L)
      .Set(CURLOPT_POSTFIELDS, body.data())
      .Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  PerformTransfer(options, response);
  monitor.Report(response);
  return response;
}

}  // namespace http
