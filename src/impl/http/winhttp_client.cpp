/*
 * Wraps WinHttpSession into the client's GET and POST calls. Each call creates a CgiMonitor before
 * the request and runs one session inside an inner scope. It copies the status, headers, error
 * and, for posts, the decoded body into an HttpResponse, and reports that response to the monitor
 * after the session has been destroyed.
 */
#include "src/impl/http/winhttp_client.h"

#include <fmt/format.h>

#include <charconv>

#include "src/impl/http/cgi_monitor.h"

namespace http {
namespace {

// Parses the leading digits, and text that does not start with a digit gives 0. An answer without
// a status arrives here as "404".
int32_t StatusNumber(const std::string& text) {
  int32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

HttpResponse WinHttpGet(const std::string& url, const std::filesystem::path& target,
                        const WinHttpSession::Progress& progress, std::optional<WinHttpTimeouts> timeouts,
                        const DownloadLimits& limits) {
  const CgiMonitor monitor(url);
  HttpResponse response;
  {
    WinHttpSession session(url, progress);
    // Without `timeouts` the session keeps its own defaults.
    if (timeouts) {
      session.resolve_timeout = timeouts->resolve;
      session.connect_timeout = timeouts->connect;
      session.send_timeout = timeouts->send;
      session.receive_timeout = timeouts->receive;
    }
    session.target = target;
    session.limits = limits;
    session.Send(WinHttpSession::Mode::kRaw, "GET");
    response.headers = session.response_headers;
    response.http_code = StatusNumber(session.GetStatusCode());
    response.error_code = static_cast<int32_t>(session.last_error);
    response.error_text = session.LastErrorText();
  }
  monitor.Report(response);
  return response;
}

HttpResponse WinHttpDownload(const std::string& url, const std::filesystem::path& target,
                             const WinHttpSession::Progress& progress, std::optional<WinHttpTimeouts> timeouts,
                             const DownloadLimits& limits) {
  return WinHttpGet(url, target, progress, timeouts, limits);
}

HttpResponse WinHttpPost(const std::string& url, const std::string& body, const std::string& content_type) {
  const CgiMonitor monitor(url, body);
  HttpResponse response;
  {
    WinHttpSession session(url, nullptr);
    session.request_data = body;
    // Each header line ends in CR LF for WinHttpAddRequestHeaders. Content-Length is body's size
    // in bytes.
    session.request_headers = fmt::format("Content-Length: {}\r\nContent-Type: {}\r\nUal-Access-Businessid: {}\r\n",
                                          body.size(), content_type, kBusinessId);
    session.Send(WinHttpSession::Mode::kText, "POST");
    response.http_code = StatusNumber(session.GetStatusCode());
    // Only the decoded text is returned; the raw bytes stay in the session.
    response.body = session.response_text;
    response.headers = session.response_headers;
    response.error_code = static_cast<int32_t>(session.last_error);
    response.error_text = session.LastErrorText();
  }
  monitor.Report(response);
  return response;
}

}  // namespace http
