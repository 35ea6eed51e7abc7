#include "tools/standin/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace standin {

int ListenOnLoopback(uint16_t port, int backlog, uint16_t& bound_port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // getsockname writes the bound address back into `address`, so with port 0 the port the kernel
  // chose ends up in bound_port; `size` must start at the buffer's size.
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // close can change errno, so the failing step's error is saved and restored for the caller.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  bound_port = ntohs(address.sin_port);
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A send cut short by a signal is retried; a zero return or any other error ends with false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A short send advances the view: a 10-byte buffer sent as 6 then 4 bytes finishes in two
    // rounds.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace standin
