#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/winhttp/winhttp.h"
#include "src/impl/http/download_limits.h"

namespace http {

// One request to one URL over the WinHTTP stack, with up to three attempts, the fall-back to
// the user's proxy configuration when sending fails, and progress reports. Built by the
// operation that uses it, used by that thread only; Send blocks it. Set the request fields,
// call Send, then read the answer fields.
class WinHttpSession {
 public:
  using Progress = std::function<void(double percent)>;
  enum class Mode {
    kText,  // the body is also decoded into response_text
    kRaw,
  };

  WinHttpSession(std::string url, Progress progress);
  ~WinHttpSession();
  WinHttpSession(const WinHttpSession&) = delete;
  WinHttpSession& operator=(const WinHttpSession&) = delete;

  // Performs the request with `verb` ("GET" or "POST", either case). Every attempt is a fresh
  // request that starts with none of the last attempt's answer; an attempt fails when it cannot
  // be sent or gets no answer, or when a text GET answer holds "<html>" without "</html>".
  void Send(Mode mode, std::string verb);
  // status_code, or "404" when no answer arrived.
  std::string GetStatusCode() const;
  // Calls `progress` with received × 100 ÷ content_length when both are set.
  void OnProgress(uint64_t received) const;

  // The request.
  std::string url;
  // Sent after the request line; at most 4 GiB - 1 bytes (more is refused with error 87).
  std::optional<std::string> request_data;
  // Extra header lines, each ended by CR LF.
  std::string request_headers;
  // Sent as "Cookie: " when not empty.
  std::string cookies;
  // A named proxy for every attempt, with its credentials.
  std::string proxy;
  std::string proxy_user;
  std::string proxy_password;
  std::string user_agent = "zerivivo_install";
  // Milliseconds; 0: no limit of its own (resolve has none; connecting stays bounded).
  int32_t resolve_timeout = 0;
  int32_t connect_timeout = 60000;
  int32_t send_timeout = 30000;
  int32_t receive_timeout = 30000;
  // While false, charset comes from the answer.
  bool charset_fixed = false;
  std::string charset = "utf-8";
  // When set, a raw answer's body streams into this file as it arrives instead of into
  // response_data. The file is opened at the first body byte (created or truncated, never
  // through a link at its place), so an empty body writes no file; a failure to open or write it
  // ends the call with errno in last_error.
  std::filesystem::path target;
  Progress progress;
  // The whole call's bounds: the stop flag and the time limit end it (kErrorOperationCancelled,
  // kErrorTimeout) with no further attempt; a body beyond max_bytes, declared or received, ends
  // it with kErrorInvalidServerResponse.
  DownloadLimits limits;

  // The answer.
  std::string host;
  // The raw header block (status line and headers, CR LF separated).
  std::string response_headers;
  std::string response_text;
  std::string response_data;
  uint64_t response_size = 0;
  uint64_t content_length = 0;
  std::string cookies_received;
  std::string location;
  std::string status_code;
  // The last WinHTTP error (or errno of the target) met; 0 after a good attempt.
  uint32_t last_error = 0;

  // last_error in words: the system's for an errno of the target, WinHTTP's otherwise (the
  // numbers overlap: 13 is EACCES to one, invalid data to the other); empty for 0.
  std::string LastErrorText() const;

 private:
  enum class AttemptResult { kFailed, kDone, kStop };

  // True, with last_error set, when the stop flag is set or the time limit has passed.
  bool Halted();
  AttemptResult Attempt(platform::winhttp::Handle connection, const std::string& verb, bool secure,
                        const std::string& path, Mode mode);
  bool SendThroughUserProxy(platform::winhttp::Handle request);
  // False when the target failed (the call ends).
  bool ReadBody(platform::winhttp::Handle request, Mode mode);
  bool Store(const char* data, size_t size, Mode mode);
  // Ends the call with the target's errno in last_error.
  void SetTargetError(int error);
  void ResetAnswer();
  void CloseTarget();

  platform::winhttp::Handle root_handle_ = nullptr;
  // The user's named proxy, found by a failed send, for the attempts after it.
  std::optional<platform::winhttp::ProxyInfo> user_proxy_;
  int target_fd_ = -1;
  bool last_error_is_errno_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace http
