#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

#include "src/impl/http/http_response.h"

// What the libcurl operations share: the handle and the options every transfer gets.
namespace http {

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// A new easy handle, libcurl's global state set up first; null when libcurl cannot make one.
CurlEasy NewCurlEasy();

// Sets options on one handle and keeps the first one libcurl refused.
class CurlOptions {
 public:
  explicit CurlOptions(CURL* curl) : curl_(curl) {}

  template <typename T>
  CurlOptions& Set(CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(curl_, option, value);
    if (result_ == CURLE_OK) result_ = code;
    return *this;
  }
  CURL* curl() const { return curl_; }
  // CURLE_OK, or the result of the first refused option.
  CURLcode result() const { return result_; }

 private:
  CURL* curl_;
  CURLcode result_ = CURLE_OK;
};

// Sets what every transfer gets: the URL; HTTP and HTTPS only (this libcurl would also read
// file:// URLs); no signals (the calls run on many threads); the server's certificate and host
// name verified against the system store and the ZERIVIVO_CA_FILE bundle; the connect time-out
// and the low-speed rule of CurrentTransferLimits; every header line collected into `response`
// (capped).
void SetTransferOptions(CurlOptions& options, const std::string& url, HttpResponse& response);

// Makes the transfer end once `stop` (when not null) is set from another thread: at libcurl's
// next progress call, which comes at least about once a second (result 42, aborted by callback).
void SetStopFlag(CurlOptions& options, const std::atomic<bool>* stop);

// Records a libcurl result code as the transport result, with libcurl's words for it.
void SetCurlError(HttpResponse& response, CURLcode code);

// Runs the transfer unless an option was refused, and records its result code (or the refusal)
// and the HTTP status in `response`.
void PerformTransfer(const CurlOptions& options, HttpResponse& response);

}  // namespace http
