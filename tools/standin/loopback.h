#pragma once

#include <cstdint>
#include <string_view>

// Plain TCP on 127.0.0.1 for the stand-in services and the test peers.
namespace standin {

// A listening socket on 127.0.0.1:`port` (0: any free port), close-on-exec, with SO_REUSEADDR;
// `bound_port` gets the port it listens on. -1 with errno set when any step fails.
int ListenOnLoopback(uint16_t port, int backlog, uint16_t& bound_port);

// Sends every byte (never raising SIGPIPE); false when the connection fails first.
bool SendAll(int fd, std::string_view bytes);

}  // namespace standin
