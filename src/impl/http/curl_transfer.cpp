/*
 * The libcurl setup every operation shares: a fresh easy handle, the common options, an optional
 * stop flag wired through the progress callback, and the transfer step. That step copies the
 * result code and HTTP status into an HttpResponse. Callers set options through CurlOptions and
 * then call PerformTransfer once.
 */
#include "src/impl/http/curl_transfer.h"

#include "platform/curl/curl_global.h"
#include "platform/fs/settings.h"
#include "src/impl/http/curl_callbacks.h"
#include "src/impl/http/transfer_limits.h"

namespace http {
namespace {

// libcurl progress callback: a non-zero answer ends the transfer.
int AbortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // libcurl calls this with the pointer SetStopFlag stored. Returning 1 makes libcurl abort with
  // CURLE_ABORTED_BY_CALLBACK.
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

}  // namespace

CurlEasy NewCurlEasy() {
  EnsureCurlGlobal();
  return CurlEasy(curl_easy_init());
}

void SetTransferOptions(CurlOptions& options, const std::string& url, HttpResponse& response) {
  const TransferLimits limits = CurrentTransferLimits();
  // A low-speed limit of 1 with LOW_SPEED_TIME ends a transfer that moves under one byte per
  // second for that many seconds.
  options.Set(CURLOPT_URL, url.c_str())
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_NOSIGNAL, 1L)
      .Set(CURLOPT_SSL_VERIFYPEER, 1L)
      .Set(CURLOPT_SSL_VERIFYHOST, 2L)
      .Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()))
      .Set(CURLOPT_LOW_SPEED_LIMIT, 1L)
      .Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()))
      .Set(CURLOPT_HEADERDATA, &response)
      .Set(CURLOPT_HEADERFUNCTION, &CurlWriteHeader);
  // The extra bundle replaces libcurl's CA file; its CA folder (the system store) stays in use.
  if (const auto& ca_file = platform::fs::CurrentSettings().ca_file) options.Set(CURLOPT_CAINFO, ca_file->c_str());
}

void SetStopFlag(CurlOptions& options, const std::atomic<bool>* stop) {
  if (stop == nullptr) return;
  options.Set(CURLOPT_XFERINFOFUNCTION, &AbortWhenStopped)
      .Set(CURLOPT_XFERINFODATA, static_cast<void*>(const_cast<std::atomic<bool>*>(stop)))
      .Set(CURLOPT_NOPROGRESS, 0L);
}

void SetCurlError(HttpResponse& response, CURLcode code) {
  response.error_code = code;
  response.error_text = code != CURLE_OK ? curl_easy_strerror(code) : "";
}

void PerformTransfer(const CurlOptions& options, HttpResponse& response) {
  SetCurlError(response, options.result() == CURLE_OK ? curl_easy_perform(options.curl()) : options.result());
  // When no answer came, libcurl reports 0, so http_code is 0 for a transport failure before any
  // status line.
  long status = 0;
  if (curl_easy_getinfo(options.curl(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    response.http_code = static_cast<int32_t>(status);
  }
}

}  // namespace http
