/*
 * Owns libcurl easy handles and applies the options that every download transfer shares. Each
 * refused option is only logged, and the setup goes on with the rest.
 */
#include "segdl/curl_common.h"

#include "platform/curl/curl_global.h"

namespace segdl {

// The comma operator makes libcurl's global set-up run before the handle is made; curl_ may still
// be null, so callers check get().
ScopedCurl::ScopedCurl() : curl_((http::EnsureCurlGlobal(), curl_easy_init())) {}

ScopedCurl::~ScopedCurl() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

void SetTransportOptions(CURL* curl, const Options& options, const std::string& url) {
  const VerboseFunctor& verbose = options.verbose_functor;
  SetCurlOption(curl, CURLOPT_PROTOCOLS_STR, "http,https", verbose,
                "curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, \"http,https\")");
  const bool https = url.compare(0, 8, "https://") == 0;
  SetCurlOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https", verbose,
                "curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols)");
  SetCurlOption(curl, CURLOPT_SSL_VERIFYPEER, 1L, verbose,
                "curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L)");
  SetCurlOption(curl, CURLOPT_SSL_VERIFYHOST, 2L, verbose,
                "curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L)");
  if (!options.ca_file.empty()) {
    SetCurlOption(curl, CURLOPT_CAINFO, options.ca_file.c_str(), verbose,
                  "curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str())");
  }
  SetCurlOption(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.network_conn_timeout),
                verbose,
                "curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout)");
  // -1 turns off the caller's rule. Example: min_speed 1024 and min_speed_duration 30 end a
  // transfer slower than 1024 bytes per second for 30 seconds; otherwise the limit is 1 byte per
  // second over stall_timeout seconds.
  const bool own_rule = options.min_speed != -1;
  SetCurlOption(curl, CURLOPT_LOW_SPEED_LIMIT, own_rule ? static_cast<long>(options.min_speed) : 1L,
                verbose, "curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limit)");
  SetCurlOption(curl, CURLOPT_LOW_SPEED_TIME,
                static_cast<long>(own_rule ? options.min_speed_duration : options.stall_timeout),
                verbose, "curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds)");
}

}  // namespace segdl
