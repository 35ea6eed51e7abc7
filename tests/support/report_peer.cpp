/*
 * Runs a framed request server on loopback. AcceptLoop starts one thread per connection and hands
 * it the mode current at accept. Serve reads one length-prefixed frame, records its decoding and
 * answers as the mode says. Each blocking wait also polls the wake pipe, so the one byte Stop
 * writes ends the acceptor, held connections and trickles alike before they are joined.
 */
#include "tests/support/report_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "tests/support/report_peer_key.h"
#include "tools/standin/loopback.h"

namespace testsupport {
namespace {

constexpr std::string_view kGarbage = "HTTP/1.1 418 not a reply frame\r\n";


}  // namespace

ReportPeer::~ReportPeer() { Stop(); }

void ReportPeer::Start() {
  int pipe_fds[2];
  // The pipe comes first so that the Stop run when listening fails has descriptors to close.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("report peer: pipe failed");
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  listener_ = standin::ListenOnLoopback(0, 64, port_);
  if (listener_ < 0) {
    Stop();
    throw std::runtime_error("report peer: cannot listen on 127.0.0.1");
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void ReportPeer::StartAsThisProcessService() {
  // The key is installed and the peer started before ZERIVIVO_REPORT_ADDR is set, because the
  // address needs the port that Start obtained.
  UseReportTestKey();
  Start();
  setenv("ZERIVIVO_REPORT_ADDR", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
}

void ReportPeer::SetMode(ReportPeerMode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

size_t ReportPeer::MaxConcurrentConnections() const {
  std::lock_guard lock(mutex_);
  return max_open_connections_;
}

void ReportPeer::ResetMaxConcurrentConnections() {
  std::lock_guard lock(mutex_);
  max_open_connections_ = open_connections_;
}

std::vector<DecodedReport> ReportPeer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool ReportPeer::WaitForReceived(size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return received_cv_.wait_for(lock, bound, [&] { return received_.size() >= count; });
}

void ReportPeer::Stop() {
  if (wake_write_ >= 0) {
    const char byte = 0;
    // The byte is never read, so wake_read_ stays readable and every later poll on it, in any
    // thread, returns at once.
    while (write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so nobody adds connection threads any more.
  for (std::thread& connection : connections_) connection.join();
  connections_.clear();
  // Resetting each descriptor to -1 lets a second Stop, such as the destructor's after an explicit
  // one, do nothing.
  for (int* fd : {&listener_, &wake_read_, &wake_write_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool ReportPeer::WaitReadable(int fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // A timeout gives 0, and a readable wake pipe wins even when fd is readable too, so false
    // covers both stop and timeout.
    return n > 0 && fds[1].revents == 0;
  }
}

bool ReportPeer::WaitForStop(int timeout_ms) {
  pollfd fd = {wake_read_, POLLIN, 0};
  for (;;) {
    const int n = poll(&fd, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void ReportPeer::AcceptLoop() {
  while (WaitReadable(listener_, -1)) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    std::lock_guard lock(mutex_);
    // For example, with two connections open a third raises open_connections_ to 3 and the maximum
    // to at least 3.
    max_open_connections_ = std::max(max_open_connections_, ++open_connections_);
    // The mode is copied under the lock at accept time, so SetMode affects only later connections.
    connections_.emplace_back([this, connection, mode = mode_] {
      Serve(connection, mode);
      {
        std::lock_guard lock(mutex_);
        --open_connections_;
      }
      shutdown(connection, SHUT_WR);
      close(connection);
    });
  }
}

// `got` carries over between calls and counts the bytes already in `bytes`, so reading resumes at
// bytes + got; after a failure it tells how much arrived.
bool ReportPeer::ReadExactly(int connection, char* bytes, size_t n, size_t& got) {
  while (got < n) {
    if (!WaitReadable(connection, -1)) return false;
    const ssize_t r = recv(connection, bytes + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void ReportPeer::Record(DecodedReport report) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(report));
  }
  received_cv_.notify_all();
}

void ReportPeer::Serve(int connection, ReportPeerMode mode) {
  // The frame: a 16-bit total length, then the rest of those bytes.
  std::string frame(2, '\0');
  size_t got = 0;
  if (!ReadExactly(connection, frame.data(), 2, got)) {
    if (got > 0) Record(DecodeReportFrame(frame.substr(0, got)));
    return;
  }
  // The prefix is big-endian and counts the whole frame, itself included: bytes 0x00 0x10 give 16,
  // so 14 more bytes follow the two already held.
  const size_t length = (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
  if (length > 2) {
    frame.resize(length);
    const bool complete = ReadExactly(connection, frame.data(), length, got);
    frame.resize(got);
    if (!complete) {
      Record(DecodeReportFrame(frame));
      return;
    }
  }
  DecodedReport report = DecodeReportFrame(frame);
  // The session key is copied before the report is moved into the record, because the reply needs
  // it.
  const std::string key = report.session_key;
  Record(std::move(report));

  switch (mode) {
    case ReportPeerMode::kAccept:
    case ReportPeerMode::kReject:
      // Without a session key no verdict frame is sent and the connection just closes.
      if (!key.empty()) standin::SendAll(connection, EncodeVerdictFrame(mode == ReportPeerMode::kAccept ? 0 : -1, key));
      break;
    case ReportPeerMode::kEmpty:
      break;
    case ReportPeerMode::kGarbage:
      standin::SendAll(connection, kGarbage);
      break;
    case ReportPeerMode::kHold:
      // Clients end their request with a half-close, so its end says nothing about whether they
      // still wait; the connection stays until the peer stops.
      WaitForStop(-1);
      break;
    case ReportPeerMode::kTrickle: {
      if (key.empty()) break;
      const std::string reply = EncodeVerdictFrame(0, key);
      for (size_t i = 0; i < reply.size(); ++i) {
        // The first byte goes at once; each later byte waits kTrickleInterval (20 ms), and a stop
        // during that wait ends the reply early.
        if (i > 0 && WaitForStop(static_cast<int>(kTrickleInterval.count()))) break;
        if (!standin::SendAll(connection, std::string_view(reply).substr(i, 1))) break;
      }
      break;
    }
  }
}

}  // namespace testsupport

