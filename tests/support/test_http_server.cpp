#include "tests/support/test_http_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunkBytes = 16 * 1024;
constexpr size_t kWorkerThreads = 32;

std::string LowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The socket of the connection that carries `request`: the TLS connection's own, or the
// process's socket whose local and remote ports are the request's (the library does not hand
// a plain connection's socket to handlers); -1 when none is found.
int ConnectionSocket(const httplib::Request& request) {
  if (request.ssl != nullptr) return SSL_get_fd(request.ssl);
  const auto port_of = [](const sockaddr_storage& address) {
    return address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) : -1;
  };
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    struct stat info {};
    if (entry->d_name[0] == '.' || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t local_size = sizeof(local);
    socklen_t remote_size = sizeof(remote);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) == 0 &&
        port_of(local) == request.local_port && port_of(remote) == request.remote_port) {
      found = fd;
      break;
    }
  }
  closedir(fds);
  return found;
}

// Marks an answer whose Accept-Ranges header the library would add to a HEAD answer but the
// route leaves out.
constexpr char kDropAcceptRanges[] = "X-Test-Drop-Accept-Ranges";

// The answer to one request, decided before anything is sent.
struct Answer {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  // The route's own header lines, sent after `headers`.
  std::vector<std::pair<std::string, std::string>> extra_headers;
  bool chunked = false;
  // Closed after the body (a declared length that differs from the body).
  bool close_after_body = false;
  const Fault* fault = nullptr;
};

// Picks the byte range a single Range request asks of a body of `total` bytes; false when it is
// not satisfiable.
bool ResolveRange(const httplib::Range& range, int64_t total, int64_t& first, int64_t& last) {
  if (range.first < 0) {  // suffix: the last n bytes
    if (range.second <= 0 || total == 0) return false;
    first = std::max<int64_t>(0, total - range.second);
    last = total - 1;
    return true;
  }
  first = range.first;
  last = range.second < 0 ? total - 1 : std::min<int64_t>(range.second, total - 1);
  return first < total && first <= last;
}

}  // namespace

struct TestHttpServer::State {
  struct RouteEntry {
    std::shared_ptr<const std::vector<Route>> answers;
    int requests = 0;
  };

  // The server's task queue: one task per accepted connection, counted while it runs.
  class CountingQueue : public httplib::TaskQueue {
   public:
    explicit CountingQueue(State& state) : state_(state), pool_(kWorkerThreads) {}
    // Called by the listener for each connection it has accepted.
    void enqueue(std::function<void()> task) override {
      state_.ConnectionAccepted();
      pool_.enqueue([this, task = std::move(task)] {
        // A connection closed on purpose before its answer must cost the write an EPIPE, not
        // the test process a SIGPIPE (TLS writes go through write(), without MSG_NOSIGNAL).
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        state_.ConnectionOpened();
        t_request_counted = false;
        task();
        state_.ConnectionClosed();
      });
    }
    void shutdown() override { pool_.shutdown(); }

   private:
    State& state_;
    httplib::ThreadPool pool_;
  };

  Scheme scheme = Scheme::kHttp;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  std::atomic<bool> listen_returned{false};
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable cond;
  bool stopping = false;
  std::map<std::string, RouteEntry> routes;
  std::vector<RecordedRequest> recorded;
  int64_t requests = 0;
  int64_t range_requests = 0;
  int64_t bytes_sent = 0;
  int64_t connections = 0;
  int64_t accepted = 0;
  // Accepted connections whose request has been counted or that have ended.
  int64_t settled = 0;
  int64_t open_connections = 0;
  int64_t peak_connections = 0;
  int64_t per_connection_rate = 0;
  int64_t total_rate = 0;
  Clock::time_point total_next{};

  // Whether the connection this worker thread serves has had its request counted.
  static thread_local bool t_request_counted;

  void ConnectionAccepted() {
    std::lock_guard lock(mutex);
    ++accepted;
  }
  void ConnectionOpened() {
    std::lock_guard lock(mutex);
    ++connections;
    peak_connections = std::max(peak_connections, ++open_connections);
  }
  void ConnectionClosed() {
    {
      std::lock_guard lock(mutex);
      --open_connections;
      if (!t_request_counted) ++settled;
    }
    cond.notify_all();
  }

  // Waits until the server stops.
  void StallUntilStopped() {
    std::unique_lock lock(mutex);
    cond.wait(lock, [this] { return stopping; });
  }

  // Waits until `bytes` more may be sent on a connection whose pace is `connection_next`; false
  // when the server stops meanwhile.
  bool WaitForTurn(size_t bytes, Clock::time_point& connection_next) {
    std::unique_lock lock(mutex);
    const Clock::time_point now = Clock::now();
    Clock::time_point turn = now;
    const auto take = [&](int64_t rate, Clock::time_point& next) {
      if (rate <= 0) return;
      next = std::max(next, now);
      turn = std::max(turn, next);
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(bytes) / static_cast<double>(rate)));
    };
    take(per_connection_rate, connection_next);
    take(total_rate, total_next);
    cond.wait_until(lock, turn, [this] { return stopping; });
    return !stopping;
  }

  size_t ChunkBytes() {
    std::lock_guard lock(mutex);
    int64_t limit = static_cast<int64_t>(kChunkBytes);
    for (const int64_t rate : {per_connection_rate, total_rate}) {
      if (rate > 0) limit = std::min(limit, std::max<int64_t>(1, rate / 10));
    }
    return static_cast<size_t>(limit);
  }

  // Sends `answer.body` through `sink`, applying throttling and the answer's fault; false ends
  // the connection.
  bool SendBody(const std::shared_ptr<const Answer>& answer, httplib::DataSink& sink) {
    const std::string& body = answer->body;
    const Fault* fault = answer->fault;
    const size_t cut = fault != nullptr ? static_cast<size_t>(std::clamp<int64_t>(fault->after_bytes, 0,
                                                                                  static_cast<int64_t>(body.size())))
                                        : body.size();
    Clock::time_point connection_next{};
    size_t sent = 0;
    while (sent < cut) {
      const size_t bytes = std::min(ChunkBytes(), cut - sent);
      if (!WaitForTurn(bytes, connection_next)) return false;
      {
        // Counted before they go out, so that a client that has the bytes also sees them counted.
        std::lock_guard lock(mutex);
        bytes_sent += static_cast<int64_t>(bytes);
        cond.notify_all();
      }
      if (!sink.write(body.data() + sent, bytes)) return false;
      sent += bytes;
    }
    if (fault != nullptr) {
      if (fault->kind == Fault::Kind::kStall) StallUntilStopped();
      return false;
    }
    if (answer->close_after_body) return false;
    sink.done();
    return true;
  }

  Answer Decide(const httplib::Request& request, const Route& route, const Fault* fault) const {
    Answer answer;
    answer.fault = fault;
    answer.status = route.status;
    answer.body = route.body;
    answer.chunked = route.chunked;
    if (route.accept_ranges) answer.headers["Accept-Ranges"] = *route.accept_ranges;
    if (!route.content_md5.empty()) answer.headers["Content-MD5"] = route.content_md5;
    if (!route.location.empty()) answer.headers["Location"] = route.location;
    for (const auto& header : route.headers) answer.extra_headers.push_back(header);
    const bool partial = route.status == 200 && route.honour_ranges && !route.chunked && request.ranges.size() == 1;
    if (partial) {
      const int64_t total = static_cast<int64_t>(route.body.size());
      int64_t first = 0;
      int64_t last = 0;
      if (ResolveRange(request.ranges.front(), total, first, last)) {
        answer.status = 206;
        answer.body = route.body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
        answer.headers["Content-Range"] =
            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
      } else {
        answer.status = 416;
        answer.body.clear();
        answer.headers["Content-Range"] = "bytes */" + std::to_string(total);
      }
    }
    if (!answer.chunked) {
      int64_t declared = static_cast<int64_t>(answer.body.size());
      if (!partial && route.content_length) {
        declared = *route.content_length;
        answer.close_after_body = declared != static_cast<int64_t>(answer.body.size());
      }
      answer.headers["Content-Length"] = std::to_string(declared);
    }
    return answer;
  }

  // What the recorder keeps of a request, its body and parts not yet read.
  static RecordedRequest Record(const httplib::Request& request) {
    RecordedRequest record{request.method, request.path, request.target, request.get_header_value("Range"), {}};
    for (const auto& [name, value] : request.headers) record.headers[LowerAscii(name)] = value;
    return record;
  }

  // A POST's record with its body, or its multipart parts in their order.
  static RecordedRequest RecordPost(const httplib::Request& request, const httplib::ContentReader& reader) {
    RecordedRequest record = Record(request);
    if (request.is_multipart_form_data()) {
      reader(
          [&record](const httplib::MultipartFormData& part) {
            record.parts.push_back(MultipartPart{part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&record](const char* data, size_t length) {
            record.parts.back().bytes.append(data, length);
            return true;
          });
    } else {
      reader([&record](const char* data, size_t length) {
        record.body.append(data, length);
        return true;
      });
    }
    return record;
  }

  void Handle(const httplib::Request& request, RecordedRequest record, httplib::Response& response) {
    std::shared_ptr<const std::vector<Route>> answers;
    int number = 0;
    {
      std::lock_guard lock(mutex);
      ++requests;
      if (!std::exchange(t_request_counted, true)) ++settled;
      if (!record.range.empty()) ++range_requests;
      recorded.push_back(record);
      if (auto found = routes.find(request.path); found != routes.end()) {
        answers = found->second.answers;
        number = ++found->second.requests;
      }
      cond.notify_all();
    }
    if (!answers) {
      static const auto kNotFound =
          std::make_shared<const std::vector<Route>>(std::vector<Route>{Route{.body = "not found", .status = 404}});
      answers = kNotFound;
    }
    const Route& scripted = (*answers)[std::min<size_t>(static_cast<size_t>(std::max(number, 1)), answers->size()) - 1];
    const auto route = std::make_shared<const Route>(scripted.respond ? scripted.respond(record) : scripted);
    if (route->close_before_headers) {
      // Every write of the answer then fails, and the client sees the connection end.
      if (const int socket = ConnectionSocket(request); socket >= 0) shutdown(socket, SHUT_RDWR);
      return;
    }
    const Fault* fault = nullptr;
    for (const Fault& candidate : route->faults) {
      if (candidate.requests.empty() ||
          std::find(candidate.requests.begin(), candidate.requests.end(), number) != candidate.requests.end()) {
        fault = &candidate;
        break;
      }
    }
    if (fault != nullptr && fault->kind == Fault::Kind::kStall && fault->after_bytes < 0) {
      StallUntilStopped();
      // The server is stopping: a truncated answer, so that the client sees an error.
      response.status = 503;
      response.set_header("Content-Length", "1");
      response.set_content_provider("text/plain", [](size_t, httplib::DataSink&) { return false; });
      return;
    }

    auto answer = std::make_shared<const Answer>(Decide(request, *route, fault));
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers) response.set_header(name, value);
    for (const auto& [name, value] : answer->extra_headers) response.set_header(name, value);
    if (!route->accept_ranges) response.set_header(kDropAcceptRanges, "1");
    // Every answer ends its connection, so that stopping never waits for an idle client.
    response.set_header("Connection", "close");
    const std::string type = answer->status < 300 ? "application/octet-stream" : "text/plain";
    auto provider = [this, answer, route](size_t, httplib::DataSink& sink) { return SendBody(answer, sink); };
    if (answer->chunked) {
      response.set_chunked_content_provider(type, provider);
    } else {
      response.set_content_provider(type, provider);
    }
  }
};

thread_local bool TestHttpServer::State::t_request_counted = false;

TestHttpServer::TestHttpServer(Scheme scheme, const TestCa* ca, const std::vector<std::string>& cert_names)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.scheme = scheme;
  if (scheme == Scheme::kHttps) {
    const ServerCredentials credentials = (ca != nullptr ? *ca : SharedTestCa()).IssueServerCert(cert_names);
    state.server = std::make_unique<httplib::SSLServer>(credentials.cert.get(), credentials.key.get());
  } else {
    state.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *state.server;
  if (!server.is_valid()) throw std::runtime_error("test HTTP server: invalid set-up");
  server.new_task_queue = [&state] { return new State::CountingQueue(state); };
  server.Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
    state.Handle(request, State::Record(request), response);
  });
  server.Post(".*", [&state](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
    state.Handle(request, State::RecordPost(request, reader), response);
  });
  // The library adds an Accept-Ranges header to HEAD answers after the handler has run.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.has_header(kDropAcceptRanges)) {
      response.headers.erase("Accept-Ranges");
      response.headers.erase(kDropAcceptRanges);
    }
  });
  state.port = server.bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("test HTTP server: cannot bind");

  state.listener = std::thread([&state] {
    state.server->listen_after_bind();
    state.listen_returned = true;
  });
  // Stop only reaches a server that has begun listening; the library offers no signal for that.
  while (!server.is_running() && !state.listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) {
    state.listener.join();
    throw std::runtime_error("test HTTP server: cannot listen");
  }
}

TestHttpServer::~TestHttpServer() { Stop(); }

void TestHttpServer::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cond.notify_all();
  state_->server->stop();
  if (state_->listener.joinable()) state_->listener.join();
}

void TestHttpServer::SetRoute(const std::string& path, Route route) {
  std::vector<Route> answers;
  answers.push_back(std::move(route));
  SetScript(path, std::move(answers));
}

void TestHttpServer::SetScript(const std::string& path, std::vector<Route> answers) {
  if (answers.empty()) throw std::invalid_argument("test HTTP server: a script needs an answer");
  std::lock_guard lock(state_->mutex);
  state_->routes[path] =
      State::RouteEntry{std::make_shared<const std::vector<Route>>(std::move(answers)), 0};
}

void TestHttpServer::SetThrottle(int64_t per_connection_bytes_per_second, int64_t total_bytes_per_second) {
  std::lock_guard lock(state_->mutex);
  state_->per_connection_rate = per_connection_bytes_per_second;
  state_->total_rate = total_bytes_per_second;
}

int TestHttpServer::Port() const { return state_->port; }

std::string TestHttpServer::Url(const std::string& path) const {
  return std::string(state_->scheme == Scheme::kHttps ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(state_->port) + path;
}

int64_t TestHttpServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int64_t TestHttpServer::RangeRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->range_requests;
}

int64_t TestHttpServer::BytesSent() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes_sent;
}

int64_t TestHttpServer::Connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

int64_t TestHttpServer::PeakConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak_connections;
}

std::vector<RecordedRequest> TestHttpServer::Recorded() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

bool TestHttpServer::WaitForRequests(int64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cond.wait_for(lock, timeout, [&] { return state_->requests >= count; });
}

bool TestHttpServer::WaitUntilSettled(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cond.wait_for(lock, timeout, [&] { return state_->settled >= state_->accepted; });
}

bool TestHttpServer::WaitForBytesSent(int64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cond.wait_for(lock, timeout, [&] { return state_->bytes_sent >= count; });
}

}  // namespace testsupport
