/*
 * Runs the local reporting service. One acceptor thread waits on the loopback listener and starts
 * a thread per connection; that thread reads one length-prefixed frame, decodes it with the key
 * pair, records the result as a JSON line and, when decoding succeeded, answers with a verdict
 * frame. A pipe serves as the stop signal: every wait polls its read end together with the socket,
 * so the single byte written by Stop wakes the acceptor and every connection thread. Stop, which
 * the destructor also runs, joins the acceptor, which first joins all connection threads, and only
 * then closes the descriptors.
 */
#include "tools/zvservices/report_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/standin/loopback.h"
#include "tools/standin/report_codec.h"

namespace zvservices {
namespace {

// A client that sends nothing for this long loses its connection.
constexpr int kReadTimeoutMs = 10000;


}  // namespace

struct ReportService::State {
  struct Connection {
    std::thread thread;
    // The connection's own thread sets this as its last step, so JoinFinished only joins threads
    // that are about to end.
    std::atomic<bool> done{false};
  };

  const standin::ReportKeyPair& key;
  JsonLines& events;
  int listener = -1;
  int wake_read = -1;  // readable once Stop is called
  int wake_write = -1;
  std::thread acceptor;
  // A std::list keeps each Connection at a fixed address while others are added or erased, and
  // each thread's lambda holds a reference to its element.
  std::list<Connection> connections;  // touched by the acceptor only until it is joined

  State(const standin::ReportKeyPair& k, JsonLines& e) : key(k), events(e) {}

  // False when the service stops, the time runs out or poll fails first.
  bool WaitReadable(int fd, int timeout_ms) const {
    // The wake pipe is never drained, so once Stop writes its byte, every later poll also sees it
    // and returns false.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
    for (;;) {
      const int n = poll(fds, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      // A zero return means the timeout passed. An event on the wake pipe wins over data on `fd`.
      return n > 0 && fds[1].revents == 0;
    }
  }

  // `got` counts the bytes already in place and keeps its value on failure, so the caller can
  // decode a partial frame.
  bool ReadExactly(int fd, char* bytes, size_t n, size_t& got) const {
    while (got < n) {
      if (!WaitReadable(fd, kReadTimeoutMs)) return false;
      const ssize_t r = recv(fd, bytes + got, n - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  void Record(const standin::DecodedReport& report) {
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [name, value] : report.params) params[name] = value;
    nlohmann::json line = {{"event_code", report.event_code}, {"event_time", report.event_time},
                           {"app_key", report.app_key}, {"params", params}};
    if (!report.error.empty()) line["error"] = report.error;
    events.Append(line);
  }

  void Serve(int fd) {
    // The frame: a 16-bit total length, then the rest of those bytes.
    std::string frame(2, '\0');
    size_t got = 0;
    // A client that sends one byte and stops still leaves a record of what arrived.
    if (!ReadExactly(fd, frame.data(), 2, got)) {
      if (got > 0) Record(standin::DecodeReportFrame(frame.substr(0, got), key));
      return;
    }
    // The length is big-endian and counts the two length bytes themselves. The bytes 0x01 0x00
    // mean a 256-byte frame, of which 254 bytes remain to be read.
    const size_t length = (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
    // A length of 0, 1 or 2 leaves the two-byte frame as it is and decodes it directly.
    if (length > 2) {
      frame.resize(length);
      // Reading continues from `got`, which is 2 here, so only the rest of the frame is requested.
      const bool complete = ReadExactly(fd, frame.data(), length, got);
      frame.resize(got);
      if (!complete) return Record(standin::DecodeReportFrame(frame, key));
    }
    const standin::DecodedReport report = standin::DecodeReportFrame(frame, key);
    Record(report);
    // Only a report that decoded without an error gets an answer. A failed decode is still
    // recorded above.
    if (report.error.empty()) standin::SendAll(fd, standin::EncodeVerdictFrame(0, report.session_key));
  }

  // Runs in the acceptor before each accept, so the list holds only threads that are still running
  // or have not yet been reaped.
  void JoinFinished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void AcceptLoop() {
    // Waits without a timeout; the stop byte or a poll failure ends the loop.
    while (WaitReadable(listener, -1)) {
      JoinFinished();
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // An interrupted call, an aborted connection or running out of descriptors keeps the
        // service accepting; any other error ends the loop.
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
        break;
      }
      Connection& connection = connections.emplace_back();
      // The lambda captures its list element by reference, which stays valid until JoinFinished
      // erases the element after the thread is done.
      connection.thread = std::thread([this, fd, &connection] {
        Serve(fd);
        // Shutting down the write side before closing gives the client an end of stream after any
        // verdict.
        shutdown(fd, SHUT_WR);
        close(fd);
        connection.done = true;
      });
    }
    for (Connection& connection : connections) connection.thread.join();
    connections.clear();
  }
};

ReportService::ReportService(const standin::ReportKeyPair& key, JsonLines& events)
    : state_(std::make_unique<State>(key, events)) {}

ReportService::~ReportService() { Stop(); }

uint16_t ReportService::Start(uint16_t port) {
  int pipe_fds[2];
  // The pipe is created before the listener so that Stop, called on failure below, can close both
  // ends.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("reporting service: no pipe");
  state_->wake_read = pipe_fds[0];
  state_->wake_write = pipe_fds[1];
  uint16_t bound_port = 0;
  state_->listener = standin::ListenOnLoopback(port, 128, bound_port);
  if (state_->listener < 0) {
    // errno is read before Stop, whose close calls may change it.
    const std::string reason = std::strerror(errno);
    Stop();
    throw std::runtime_error("reporting service: cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " +
                             reason);
  }
  state_->acceptor = std::thread([this] { state_->AcceptLoop(); });
  return bound_port;
}

void ReportService::Stop() {
  // With no pipe, because Start never ran or Stop already did, there is nothing to wake.
  if (state_->wake_write >= 0) {
    const char byte = 0;
    while (write(state_->wake_write, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (state_->acceptor.joinable()) state_->acceptor.join();
  // Descriptors are closed only after the acceptor, and through it every connection thread, has
  // been joined, so no thread still polls them. Resetting them to -1 makes a second Stop, such as
  // the one from the destructor, do nothing.
  for (int* fd : {&state_->listener, &state_->wake_read, &state_->wake_write}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace zvservices
