/*
 * Sends one request over a fresh non-blocking TCP connection and collects the reply. SendWith
 * resolves the host to an IPv4 address, connects, sends all content and shuts the write side down.
 * It then reads until the service closes the connection. Every wait goes through WaitUntil, whose
 * poll ends at a deadline taken from the chosen TcpTimeouts.
 */
#include "tolvex_sdk/src/report/tcp_uploader.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace Tolvex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSocketBufferSize = 65536;
constexpr size_t kReceiveBufferSize = 512;

// Waits until the socket reports `events` or `deadline` passes. False on time-out (errno
// ETIMEDOUT) or a failed poll.
bool WaitUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on every pass, so retries after EINTR do not extend the wait; a
    // deadline already past clamps to 0 and poll returns at once.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// The first IPv4 address of the host, with the port set.
std::optional<sockaddr_in> Resolve(const std::string& host, int port) {
  // Checked before the narrowing cast to uint16_t when the port is set.
  if (port < 1 || port > 65535) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  sockaddr_in address{};
  // With the AF_INET hint, ai_addr holds a sockaddr_in. Only the first result is used.
  std::copy_n(reinterpret_cast<const char*>(found->ai_addr), sizeof address, reinterpret_cast<char*>(&address));
  freeaddrinfo(found);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// One connection, open for one attempt; closed when it goes out of scope. Non-blocking, so that
// every wait is bounded by poll.
class TcpConnection {
 public:
  TcpConnection() = default;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection() { Close(); }

  bool Connect(const sockaddr_in& address, milliseconds wait) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (socket_ < 0) return false;
    // Requests 64 KiB socket buffers; a failure here is ignored and the attempt goes on.
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &kSocketBufferSize, sizeof kSocketBufferSize);
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &kSocketBufferSize, sizeof kSocketBufferSize);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    // A non-blocking connect normally reports EINPROGRESS. The socket becoming writable within the
    // wait marks the end of the handshake.
    if (errno != EINPROGRESS || !WaitUntil(socket_, POLLOUT, Clock::now() + wait)) {
      Close();
      return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // Writability alone does not mean success; SO_ERROR carries the outcome, such as a refused
    // connection.
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      Close();
      return false;
    }
    return true;
  }

  bool SendAll(std::string_view bytes, milliseconds wait) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a closed peer give an error return rather than a SIGPIPE.
      const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Each wait for buffer space gets the full wait, so a slow send can take several of them
        // in total.
        if (!WaitUntil(socket_, POLLOUT, Clock::now() + wait)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Half-closes the connection so the service sees the end of the request while the read side
  // stays open for the reply.
  void EndRequest() { ::shutdown(socket_, SHUT_WR); }

  // Appends the reply to *reply until the service closes the connection.
  bool ReceiveAll(std::string* reply, const TcpTimeouts& timeouts) {
    const auto reply_deadline = Clock::now() + timeouts.reply;
    char buffer[kReceiveBufferSize];
    for (;;) {
      // Each wait ends at the sooner of the per-piece and whole-reply deadlines. With 500 ms and
      // 2000 ms, a wait starting 1800 ms in lasts at most 200 ms.
      if (!WaitUntil(socket_, POLLIN, std::min(Clock::now() + timeouts.receive, reply_deadline))) return Failed(errno);
      const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
      // An orderly close by the service marks the complete reply.
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Failed(errno);
      }
      reply->append(buffer, static_cast<size_t>(n));
      // Checked after appending, so the reply may already hold up to one buffer past the limit
      // when the attempt fails.
      if (reply->size() > kMaxReplySize) return Failed(EMSGSIZE);
    }
  }

  void Close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

 private:
  static bool Failed(int error) {
    fmt::print("recv failed with error: {}\n", error);
    return false;
  }

  int socket_ = -1;
};

}  // namespace

TcpTimeouts TimeoutsFor(bool manager_active) {
  // Field order is connect, receive, reply.
  if (manager_active) return {milliseconds(3000), milliseconds(3000), milliseconds(10000)};
  return {milliseconds(500), milliseconds(500), milliseconds(2000)};
}

bool TcpUploader::Send(const std::string& host, int port, const std::string& content, std::string* reply,
                       bool manager_active) {
  return SendWith(host, port, content, reply, TimeoutsFor(manager_active));
}

bool TcpUploader::SendWith(const std::string& host, int port, const std::string& content, std::string* reply,
                           const TcpTimeouts& timeouts) {
  if (content.empty()) return false;
  const auto address = Resolve(host, port);
  if (!address) return false;
  TcpConnection connection;
  if (!connection.Connect(*address, timeouts.connect)) return false;
  // Send waits use the receive time-out.
  if (!connection.SendAll(content, timeouts.receive)) return false;
  connection.EndRequest();
  return connection.ReceiveAll(reply, timeouts);
}

}  // namespace Tolvex
