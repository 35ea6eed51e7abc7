/*
 * Runs an HTTP CONNECT proxy on loopback that sends every tunnel to one fixed local port, whatever
 * target the request names, and counts tunnels and records targets for tests. The constructor
 * starts an acceptor thread, which gives each client a thread running Serve and then Relay. All
 * threads poll a shared eventfd, which the destructor signals before joining them.
 */
#include "tests/support/test_connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tools/standin/loopback.h"

namespace testsupport {
namespace {

constexpr size_t kMaxRequestHead = 8192;


int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

struct TestConnectProxy::State {
  int target_port = 0;
  int listener = -1;
  int port = 0;
  // Readable once stopping: every poll of the proxy's threads watches it.
  int stop_event = -1;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> connections;  // guarded by mutex
  // Counts only requests whose upstream connection succeeded.
  int64_t tunnels = 0;                   // guarded by mutex
  std::vector<std::string> targets;      // guarded by mutex

  // Waits until `fd` is readable; false when stopping.
  bool WaitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_event, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    // A signalled stop wins even when fd is readable too.
    return (fds[1].revents & POLLIN) == 0;
  }

  void Relay(int client, int upstream) const {
    char buffer[16384];
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_event, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents != 0) return;
      // One buffer serves both directions, because each read is forwarded in full before the next
      // one.
      for (int side = 0; side < 2; ++side) {
        if (fds[side].revents == 0) continue;
        const ssize_t n = recv(fds[side].fd, buffer, sizeof(buffer), 0);
        // A zero or negative recv, meaning that side closed or failed, or a failed forward ends
        // the whole tunnel.
        if (n <= 0 || !standin::SendAll(fds[1 - side].fd, std::string_view(buffer, static_cast<size_t>(n)))) return;
      }
    }
  }

  void Serve(int client) {
    std::string head;
    char buffer[1024];
    // The head is read until its blank line or until 8192 bytes have arrived, so a client that
    // never ends its head cannot grow it without limit.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
      if (!WaitReadable(client)) return;
      const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    const size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    if (line.rfind("CONNECT ", 0) != 0) {
      const std::string refusal = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      standin::SendAll(client, refusal);
      return;
    }
    // The target is the text between "CONNECT " (8 characters) and the next space: "CONNECT
    // host:443 HTTP/1.1" records "host:443".
    const size_t target_end = line.find(' ', 8);
    {
      std::lock_guard lock(mutex);
      targets.push_back(line.substr(8, target_end == std::string::npos ? std::string::npos : target_end - 8));
    }
    // The named target is only recorded; the tunnel always goes to target_port.
    const int upstream = ConnectLoopback(target_port);
    if (upstream < 0) {
      const std::string failure = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      standin::SendAll(client, failure);
      return;
    }
    {
      std::lock_guard lock(mutex);
      ++tunnels;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Bytes the client sent after the request head belong to the tunnel.
    const std::string early = head.substr(head.find("\r\n\r\n") + 4);
    if (standin::SendAll(client, established) && standin::SendAll(upstream, early)) {
      Relay(client, upstream);
    }
    close(upstream);
  }

  void Accept() {
    for (;;) {
      if (!WaitReadable(listener)) return;
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped and the loop waits again.
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, client] {
        Serve(client);
        close(client);
      });
    }
  }
};

TestConnectProxy::TestConnectProxy(int target_port) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.target_port = target_port;
  state.stop_event = eventfd(0, EFD_CLOEXEC);
  uint16_t port = 0;
  state.listener = standin::ListenOnLoopback(0, 16, port);
  if (state.stop_event < 0 || state.listener < 0) throw std::runtime_error("test proxy: cannot listen");
  state.port = port;
  // The lambda holds a reference to the State object, which lives on the heap and keeps its
  // address while the acceptor runs.
  state.acceptor = std::thread([&state] { state.Accept(); });
}

TestConnectProxy::~TestConnectProxy() {
  State& state = *state_;
  const uint64_t one = 1;
  (void)!write(state.stop_event, &one, sizeof(one));
  state.acceptor.join();
  // The acceptor has ended, so no thread is added any more.
  for (std::thread& connection : state.connections) connection.join();
  // The listener and eventfd are closed only after all threads are joined, because those threads
  // poll them.
  close(state.listener);
  close(state.stop_event);
}

int TestConnectProxy::Port() const { return state_->port; }

std::string TestConnectProxy::Address() const { return "127.0.0.1:" + std::to_string(state_->port); }

int64_t TestConnectProxy::Tunnels() const {
  std::lock_guard lock(state_->mutex);
  return state_->tunnels;
}

std::vector<std::string> TestConnectProxy::Targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->targets;
}

}  // namespace testsupport
