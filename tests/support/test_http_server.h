#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
  // The requests to the route it hits, counted from 1 since the route was set, every method
  // alike; empty: every request.
  std::vector<int> requests{};
  int64_t after_bytes = 0;
};

struct RecordedRequest;

// What the server answers on one path, for GET, HEAD and POST.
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
  // Further header lines of the answer, in this order; a name may come more than once.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The connection is closed before the status line: the client gets no answer at all.
  bool close_before_headers = false;
  // When set, the answer is the route this returns for the request (its own `respond` is not
  // used); it runs on the server's thread, outside the server's lock.
  std::function<Route(const RecordedRequest&)> respond{};
};

// One part of a multipart/form-data request.
struct MultipartPart {
  std::string name{};
  std::string file_name{};
  std::string content_type{};
  std::string bytes{};
};

struct RecordedRequest {
  std::string method{};
  std::string path{};
  // The request target as sent: the path with its query.
  std::string target{};
  // The Range header; empty when there was none.
  std::string range{};
  // Header names in lower case.
  std::map<std::string, std::string> headers{};
  // A POST's body; empty for a multipart form, whose parts are in `parts`, in their order.
  std::string body{};
  std::vector<MultipartPart> parts{};
};

// A loopback HTTP or HTTPS server (cpp-httplib) on an ephemeral port of 127.0.0.1 with scripted
// routes, optional throttling, counters and a recorder of every request (a POST's body and
// multipart parts included). Routes are looked up by path, without the query, for any method.
// Unknown paths answer 404. Every answer closes its connection. Stopping ends every stall and
// throttle wait, so teardown never hangs.
class TestHttpServer {
 public:
  // HTTPS serves a certificate for `cert_names` signed by `ca` (the shared test CA when none is
  // given).
  explicit TestHttpServer(Scheme scheme = Scheme::kHttp, const TestCa* ca = nullptr,
                          const std::vector<std::string>& cert_names = {"127.0.0.1", "localhost"});
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Sets or replaces the route of `path` and restarts its request count.
  void SetRoute(const std::string& path, Route route);
  // Sets or replaces the answers of `path`, given to its requests in this order, the last one
  // to every request after it; restarts its request count. Needs at least one answer.
  void SetScript(const std::string& path, std::vector<Route> answers);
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
  // Waits until every connection the server has accepted has had its request counted or has
  // ended, so that Requests() takes in every request a client has finished with (a client that
  // gave up may have left its request still unread); false when `timeout` passed first.
  bool WaitUntilSettled(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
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
