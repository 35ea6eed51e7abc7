#pragma once

#include <curl/curl.h>

#include <string>

#include "segdl/options.h"
#include "segdl/verbose.h"

namespace segdl {

// Owns one libcurl easy handle and cleans it up when destroyed.
class ScopedCurl {
 public:
  ScopedCurl();
  ~ScopedCurl();
  ScopedCurl(const ScopedCurl&) = delete;
  ScopedCurl& operator=(const ScopedCurl&) = delete;
  CURL* get() const { return curl_; }

 private:
  CURL* curl_;
};

// Sets one option; a refusal is logged as "<call_text> failed, return: <code>.\n".
template <typename T>
bool SetCurlOption(CURL* curl, CURLoption option, T value, const VerboseFunctor& verbose,
                   const char* call_text) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK) OutputVerbose(verbose, "%s failed, return: %ld.\n", call_text, static_cast<long>(code));
  return code == CURLE_OK;
}

// What every transfer of the downloader gets: HTTP and HTTPS only, redirects that never leave
// HTTPS once `url` is HTTPS, certificates and host names verified against the system store and
// `ca_file`, the connect time-out, and a low-speed rule so that no transfer waits for ever
// (`min_speed` for `min_speed_duration` seconds, else 1 byte per second for `stall_timeout`).
void SetTransportOptions(CURL* curl, const Options& options, const std::string& url);

}  // namespace segdl
