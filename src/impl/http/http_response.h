#pragma once

#include <cstdint>
#include <string>

namespace http {

// The business id every post to the maker's services carries ("Ual-Access-Businessid").
inline constexpr char kBusinessId[] = "se_drm";

// The result of one request of the installer's HTTP clients.
struct HttpResponse {
  // The answer's body as received; stays empty for downloads to a file and for uploads.
  std::string body;
  // Every header line delivered, concatenated as received (status line, header lines and the
  // closing empty line, each with its CR LF).
  std::string headers;
  // HTTP status of the answer; 0 when no answer arrived.
  int32_t http_code = 0;
  // Transport result: the libcurl result code or the WinHTTP error number (0 = success), or an
  // errno value when a download target cannot be opened, written or closed.
  int32_t error_code = 0;
  // What error_code means, in words, from the side that set it (the same number means different
  // things to libcurl, WinHTTP and the system); empty with code 0.
  std::string error_text;
};

// Records an errno value as the transport result, with the system's words for it.
void SetSystemError(HttpResponse& response, int error);

// The transport result as log lines give it: the code, then its words in parentheses when it has
// any ("28 (Timeout was reached)").
std::string ErrorCodeText(const HttpResponse& response);

// The caller's rule for a request whose answer is parsed (the JSON posts): failed when the
// status is above 399, the transport failed or the body is empty.
bool AnswerFailed(const HttpResponse& response);

// The caller's rule for a download to a file or an upload: failed when the status is above 399
// or the transport failed. A 3xx status counts as success (redirects are not followed).
bool TransferFailed(const HttpResponse& response);

}  // namespace http
