#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/winhttp/winhttp.h"

namespace platform::winhttp {

struct ProxyServer {
  std::string host;
  uint16_t port = 80;
};

// The proxy a request to `host` by `scheme` goes through under `info`: none for a direct
// connection (no named proxy, the host in the bypass list, or no entry for the scheme).
std::optional<ProxyServer> ChooseProxy(const ProxyInfo& info, int scheme, std::string_view host);

}  // namespace platform::winhttp
