/*
 * Runs one WinHTTP request with up to three attempts. Send checks the URL, the verb and the body
 * size, opens the root handle, applies timeouts, the low-speed limit, the stop flag and the
 * deadline, and connects. It then calls Attempt until one ends other than kFailed. Each Attempt
 * resets the answer, sends the request with its headers, cookies and proxy, parses the answer's
 * headers, and hands the body chunk by chunk to Store, which writes to a file or to memory.
 * last_error_is_errno_ tells LastErrorText whether last_error is an errno value or a WinHTTP
 * number.
 */
#include "src/impl/http/winhttp_session.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "src/impl/http/header_match.h"
#include "src/impl/http/response_text.h"
#include "src/impl/http/transfer_limits.h"

namespace http {
namespace {

namespace wh = platform::winhttp;

// The most Attempt calls one Send makes.
constexpr int kAttempts = 3;
constexpr size_t kHostCapacity = 260;
constexpr size_t kPathCapacity = 1300;
// Each read asks for at most this many bytes, however much the server reports as available.
constexpr size_t kReadBytes = 64 * 1024;

// Closes a handle when the scope ends.
class HandleCloser {
 public:
  explicit HandleCloser(wh::Handle handle) : handle_(handle) {}
  ~HandleCloser() {
    if (handle_ != nullptr) wh::WinHttpCloseHandle(handle_);
  }
  // Copying is deleted so that each handle is closed once.
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  wh::Handle handle_;
};

// Writes until every byte is out and retries after EINTR. A zero return counts as a failure so the
// loop cannot spin; errno from the failing write is left for Store.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

WinHttpSession::WinHttpSession(std::string url_in, Progress progress_in)
    : url(std::move(url_in)), progress(std::move(progress_in)) {}

// Closes a target left open by an interrupted read before the root handle.
WinHttpSession::~WinHttpSession() {
  CloseTarget();
  if (root_handle_ != nullptr) wh::WinHttpCloseHandle(root_handle_);
}

// An empty status, as before any answer arrives, reads as "404".
std::string WinHttpSession::GetStatusCode() const { return status_code.empty() ? "404" : status_code; }

// Reports the percentage of the declared length: 512 KiB of 2 MiB gives 25.0. Without a
// Content-Length nothing is reported.
void WinHttpSession::OnProgress(uint64_t received) const {
  if (progress && content_length != 0) {
    progress(static_cast<double>(received) * 100.0 / static_cast<double>(content_length));
  }
}

void WinHttpSession::Send(Mode mode, std::string verb) {
  if (url.empty()) {
    last_error = wh::kErrorPathNotFound;
    return;
  }
  // Only all-lowercase "get" and "post" are upper-cased; "Get" is left as it is and refused on the
  // next line.
  if (verb == "get" || verb == "post") std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
  if (verb != "GET" && verb != "POST") {
    last_error = wh::kErrorInvalidParameter;
    return;
  }
  // WinHTTP takes a body's length as 32 bits: a longer one is refused, never sent cut short.
  if (request_data && request_data->size() > UINT32_MAX) {
    last_error = wh::kErrorInvalidParameter;
    return;
  }
  // The root handle is kept across calls, so a second Send on the same session reuses it.
  if (root_handle_ == nullptr) {
    root_handle_ = wh::WinHttpOpen(user_agent, wh::kAccessTypeDefaultProxy, "", "", 0);
    if (root_handle_ == nullptr) {
      last_error = wh::GetLastError();
      return;
    }
  }
  // The request goes on regardless, and ResetAnswer clears last_error at the start of each
  // attempt.
  if (!wh::WinHttpSetTimeouts(root_handle_, resolve_timeout, connect_timeout, send_timeout, receive_timeout)) {
    last_error = wh::GetLastError();
  }
  // The shared limit is given in seconds but WinHTTP takes milliseconds: 60 s becomes 60000.
  const auto low_speed = std::chrono::duration_cast<std::chrono::milliseconds>(CurrentTransferLimits().low_speed_time);
  wh::WinHttpSetOption(root_handle_, wh::kOptionLowSpeedTimeMs, static_cast<uint32_t>(low_speed.count()));

  // The deadline is set once per Send, so all attempts share it.
  if (limits.time_limit) deadline_ = std::chrono::steady_clock::now() + *limits.time_limit;
  if (limits.stop != nullptr) wh::WinHttpSetOption(root_handle_, wh::kOptionStopFlag, limits.stop);

  wh::UrlComponents parts;
  parts.host_capacity = kHostCapacity;
  parts.path_capacity = kPathCapacity;
  // A URL that cannot be split, or a failed connect, ends Send without setting last_error here.
  if (!wh::WinHttpCrackUrl(url, parts)) return;
  host = parts.host;
  const wh::Handle connection = wh::WinHttpConnect(root_handle_, parts.host, parts.port);
  if (connection == nullptr) return;
  const HandleCloser close_connection(connection);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Checked before each attempt, so a stop or an expired deadline ends the retries with its own
    // error.
    if (Halted()) break;
    // Only kFailed leads to another attempt; kDone and kStop end the loop.
    if (Attempt(connection, verb, parts.scheme == wh::kSchemeHttps, parts.path, mode) != AttemptResult::kFailed) break;
  }
}

bool WinHttpSession::Halted() {
  // When both hold, the stop flag is reported rather than the deadline.
  if (limits.stop != nullptr && limits.stop->load()) {
    last_error = wh::kErrorOperationCancelled;
    return true;
  }
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
    last_error = wh::kErrorTimeout;
    return true;
  }
  return false;
}

// Clears what the previous attempt left, so a retry's result is never mixed with a failed one. A
// charset the caller fixed survives; otherwise the charset goes back to "utf-8".
void WinHttpSession::ResetAnswer() {
  response_headers.clear();
  response_text.clear();
  response_data.clear();
  response_size = 0;
  content_length = 0;
  cookies_received.clear();
  location.clear();
  status_code.clear();
  last_error = 0;
  last_error_is_errno_ = false;
  if (!charset_fixed) charset = "utf-8";
}

WinHttpSession::AttemptResult WinHttpSession::Attempt(wh::Handle connection, const std::string& verb, bool secure,
                                                      const std::string& path, Mode mode) {
  ResetAnswer();
  // A request that cannot be opened is not retried.
  const wh::Handle request = wh::WinHttpOpenRequest(connection, verb, path, secure ? wh::kFlagSecure : 0);
  if (request == nullptr) return AttemptResult::kStop;
  const HandleCloser close_request(request);
  // Passes the time left, clamped to between 1 ms and the 32-bit maximum, so a deadline already
  // past still gives 1 ms rather than 0 or a wrapped value.
  if (deadline_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    wh::WinHttpSetOption(request, wh::kOptionTotalTimeoutMs,
                         static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 1, UINT32_MAX)));
  }

  // A failure to add headers is recorded, but the request is still sent.
  if (!request_headers.empty() &&
      !wh::WinHttpAddRequestHeaders(request, request_headers, wh::kAddReqFlagCoalesceWithSemicolon)) {
    last_error = wh::GetLastError();
  }
  if (!cookies.empty() &&
      !wh::WinHttpAddRequestHeaders(request, "Cookie: " + cookies, wh::kAddReqFlagCoalesceWithSemicolon)) {
    last_error = wh::GetLastError();
  }
  if (!proxy.empty()) {
    if (!wh::WinHttpSetOption(request, wh::kOptionProxy, wh::ProxyInfo{wh::kAccessTypeNamedProxy, proxy, ""})) {
      last_error = wh::GetLastError();
    }
    if (!proxy_user.empty() && (!wh::WinHttpSetOption(request, wh::kOptionProxyUsername, proxy_user) ||
                                !wh::WinHttpSetOption(request, wh::kOptionProxyPassword, proxy_password))) {
      last_error = wh::GetLastError();
    }
  }
  // A proxy recorded by SendThroughUserProxy in an earlier attempt is applied after the session's
  // proxy, so it replaces that proxy.
  if (user_proxy_ && !wh::WinHttpSetOption(request, wh::kOptionProxy, *user_proxy_)) last_error = wh::GetLastError();

  const uint32_t body_size = request_data ? static_cast<uint32_t>(request_data->size()) : 0;
  // When the send fails, a stop or an expired deadline ends the call. Otherwise the user's proxy
  // settings are tried, and if that gives false the attempt counts as failed and may be retried.
  if (!wh::WinHttpSendRequest(request, "", "", body_size)) {
    last_error = wh::GetLastError();
    if (Halted()) return AttemptResult::kStop;
    if (!SendThroughUserProxy(request)) return AttemptResult::kFailed;
  }
  // The body goes out after the send. A write failure is recorded, but the answer is still
  // awaited.
  if (request_data && !wh::WinHttpWriteData(request, request_data->data(), body_size, nullptr)) {
    last_error = wh::GetLastError();
  }
  if (!wh::WinHttpReceiveResponse(request)) {
    last_error = wh::GetLastError();
    return AttemptResult::kFailed;
  }
  wh::WinHttpQueryHeaders(request, wh::kQueryRawHeadersCrlf, response_headers);
  const HeaderFields fields = ExtractHeaderFields(response_headers);
  // The answer's charset replaces the default unless the caller fixed one.
  if (!charset_fixed && !fields.charset.empty()) charset = fields.charset;
  content_length = fields.content_length;
  location = fields.location;
  cookies_received = fields.cookies;
  wh::WinHttpQueryHeaders(request, wh::kQueryStatusCode, status_code);
  // The same server would declare the same length again: no further attempt.
  if (limits.max_bytes && content_length > static_cast<uint64_t>(*limits.max_bytes)) {
    last_error = wh::kErrorInvalidServerResponse;
    return AttemptResult::kStop;
  }

  // A failed read bound or a failed store ends the call without a retry.
  if (!ReadBody(request, mode)) return AttemptResult::kStop;
  // Raw mode leaves response_text empty; the bytes are in the target file or in response_data.
  if (mode == Mode::kText) response_text = DecodeResponseText(response_data, charset);
  // An HTML page that was begun but not ended came cut short.
  if (verb == "GET" && response_text.find("<html>") != std::string::npos &&
      response_text.find("</html>") == std::string::npos) {
    last_error = wh::kErrorInvalidData;
    return AttemptResult::kFailed;
  }
  return AttemptResult::kDone;
}

bool WinHttpSession::SendThroughUserProxy(wh::Handle request) {
  wh::CurrentUserProxyConfig config;
  if (!wh::WinHttpGetIEProxyConfigForCurrentUser(config)) {
    last_error = wh::GetLastError();
    return false;
  }
  // With an auto-config URL, the proxy is resolved for this URL (DHCP auto-detection is requested
  // too) and the request is sent again at once.
  if (!config.auto_config_url.empty()) {
    const wh::AutoProxyOptions options{wh::kAutoProxyAutoDetect | wh::kAutoProxyConfigUrl, wh::kAutoDetectTypeDhcp,
                                       config.auto_config_url, true};
    wh::ProxyInfo resolved;
    if (!wh::WinHttpGetProxyForUrl(root_handle_, url, options, resolved)) {
      last_error = wh::GetLastError();
      return false;
    }
    if (!wh::WinHttpSetOption(request, wh::kOptionProxy, resolved)) {
      last_error = wh::GetLastError();
      return false;
    }
    const uint32_t body_size = request_data ? static_cast<uint32_t>(request_data->size()) : 0;
    if (!wh::WinHttpSendRequest(request, "", "", body_size)) {
      last_error = wh::GetLastError();
      return false;
    }
    // The failed first send is over: a good answer through the proxy must not report it.
    last_error = 0;
    return true;
  }
  // A static proxy is only recorded here; returning false makes this attempt fail so that Send
  // retries through it.
  if (!config.proxy.empty()) {
    // Nothing is sent now: the attempts after this one go through the proxy.
    user_proxy_ = wh::ProxyInfo{wh::kAccessTypeNamedProxy, config.proxy, config.proxy_bypass};
    if (!wh::WinHttpSetOption(request, wh::kOptionProxy, *user_proxy_)) last_error = wh::GetLastError();
  }
  return false;
}

// Reads until WinHTTP reports no more data. A query or read error ends the loop but leaves
// `stored` true, so the call returns true with what arrived and with last_error set.
bool WinHttpSession::ReadBody(wh::Handle request, Mode mode) {
  std::string chunk;
  uint64_t received = 0;
  bool stored = true;
  for (;;) {
    uint32_t available = 0;
    if (!wh::WinHttpQueryDataAvailable(request, &available)) {
      last_error = wh::GetLastError();
      break;
    }
    OnProgress(received);
    if (available == 0) break;
    chunk.resize(std::min<size_t>(available, kReadBytes));
    uint32_t got = 0;
    if (!wh::WinHttpReadData(request, chunk.data(), static_cast<uint32_t>(chunk.size()), &got)) {
      last_error = wh::GetLastError();
      break;
    }
    // The bound is checked before storing. With a limit of 1000, 900 bytes received and a chunk of
    // 200, the total of 1100 is too much, so the chunk is dropped and 900 bytes remain.
    if (limits.max_bytes && received + got > static_cast<uint64_t>(*limits.max_bytes)) {
      last_error = wh::kErrorInvalidServerResponse;
      stored = false;
      break;
    }
    if (!Store(chunk.data(), got, mode)) {
      stored = false;
      break;
    }
    received += got;
  }
  OnProgress(received);
  response_size = received;
  // The file is always closed. A close error counts only when nothing failed before, so an earlier
  // error is not replaced.
  if (target_fd_ >= 0 && close(std::exchange(target_fd_, -1)) != 0 && stored) {
    SetTargetError(errno);
    stored = false;
  }
  return stored;
}

bool WinHttpSession::Store(const char* data, size_t size, Mode mode) {
  // Raw mode without a target keeps the body in memory, as text mode does.
  if (mode == Mode::kRaw && !target.empty()) {
    if (target_fd_ < 0) {
      // Opened at the first chunk, truncating any existing file; O_NOFOLLOW refuses a symbolic
      // link as the final path component.
      target_fd_ = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (target_fd_ < 0) {
        SetTargetError(errno);
        return false;
      }
    }
    // errno is cleared so that a write failure that leaves errno at 0 is still reported, as EIO.
    errno = 0;
    if (!WriteAll(target_fd_, data, size)) {
      SetTargetError(errno != 0 ? errno : EIO);
      CloseTarget();
      return false;
    }
    return true;
  }
  // An answer kept in memory has the libcurl client's bound.
  if (response_data.size() + size > CurrentTransferLimits().max_answer_bytes) {
    last_error = wh::kErrorInvalidServerResponse;
    return false;
  }
  response_data.append(data, size);
  return true;
}

// Marks the code as an errno value so that LastErrorText reads it with strerror; ResetAnswer
// clears the mark.
void WinHttpSession::SetTargetError(int error) {
  last_error = static_cast<uint32_t>(error);
  last_error_is_errno_ = true;
}

std::string WinHttpSession::LastErrorText() const {
  if (last_error == 0) return {};
  if (last_error_is_errno_) return std::strerror(static_cast<int>(last_error));
  return std::string(wh::ErrorText(last_error));
}

void WinHttpSession::CloseTarget() {
  // A close error is ignored here; ReadBody checks its own close.
  if (target_fd_ >= 0) close(std::exchange(target_fd_, -1));
}

}  // namespace http
