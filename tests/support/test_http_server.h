#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_ca.h"

namespace testsupport {

enum class Scheme { kHttp, kHttps };

// Something a route does wrong on purpose.
struct Fault {
  enum class Kind {
    kDrop,   // the connection is closed after `after_bytes` body bytes
    kStall,  // nothing more is sent until the server stops; `after_bytes` -1: before the headers
  };
  Kind kind = Kind::kDrop;
  // The requests to the route it hits, counted from 1 since the route was set, HEAD and GET
  // alike; empty: every request.
  std::vector<int> requests{};
  int64_t after_bytes = 0;
};

// What the server answers on one path, for GET and HEAD.
struct Route {
  // The resource, or the body of an error or redirect answer.
  std::string body{};
  // 200 serves `body` as a resource; any other status answers with `body` as it stands (an error
  // text, an empty redirect body).
  int status = 200;
  // Location header of a redirect.
  std::string location{};
  // A resource answers a Range request with 206 and Content-Range, or 416 when the range lies
  // beyond the body; false: Range is ignored and the full body comes with 200.
  bool honour_ranges = true;
  // Accept-Ranges header; none: the header is left out.
  std::optional<std::string> accept_ranges = "bytes";
  // The body is sent with the chunked transfer coding, without Content-Length.
  bool chunked = false;
  // Content-MD5 header, when not empty.
  std::string content_md5{};
  // Content-Length declared for a full-body answer in place of the body's length; the body is
  // sent as it is and the connection closed after it.
  std::optional<int64_t> content_length{};
  std::vector<Fault> faults{};
};

struct RecordedRequest {
  std::string method{};
  std::string path{};
  // The Range header; empty when there was none.
  std::string range{};
  // Header names in lower case.
  std::map<std::string, std::string> headers{};
};

// A loopback HTTP or HTTPS server (cpp-httplib) on an ephemeral port of 127.0.0.1 with scripted
// routes, optional throttling and counters. Unknown paths answer 404. Every answer closes its
// connection. Stopping ends every stall and throttle wait, so teardown never hangs.
class TestHttpServer {
 public:
  // HTTPS serves a certificate for 127.0.0.1 and localhost signed by `ca` (the shared test CA
  // when none is given).
  explicit TestHttpServer(Scheme scheme = Scheme::kHttp, const TestCa* ca = nullptr);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Sets or replaces the route of `path` and restarts its request count.
  void SetRoute(const std::string& path, Route route);
  // Limits body bytes per second for each connection and for all connections together; 0: no
  // limit. Takes effect with the next chunk sent.
  void SetThrottle(int64_t per_connection_bytes_per_second, int64_t total_bytes_per_second);

  int Port() const;
  // "<scheme>://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;

  // Requests received (any path), requests with a Range header, body bytes handed to
  // connections, connections accepted and the most connections open at once.
  int64_t Requests() const;
  int64_t RangeRequests() const;
  int64_t BytesSent() const;
  int64_t Connections() const;
  int64_t PeakConnections() const;
  std::vector<RecordedRequest> Recorded() const;
  // Waits until at least `count` requests have arrived; false when `timeout` passed first.
  bool WaitForRequests(int64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until at least `count` body bytes have been sent; false when `timeout` passed first.
  bool WaitForBytesSent(int64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Ends stalls and throttle waits, closes the listening socket and waits for every connection
  // to end. Called by the destructor.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
