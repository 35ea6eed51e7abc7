/*
 * Decides for one request whether it goes through a named proxy, and through which one. The host
 * is first matched against the bypass list, where entries are case-insensitive wildcard patterns
 * or "<local>". Then the proxy list is scanned for an entry naming the request's scheme
 * ("https=host:port") or, failing that, for the first usable entry with no scheme, and the chosen
 * text is parsed into host and port.
 */
#include "platform/winhttp/proxy_choice.h"

#include <charconv>
#include <vector>

namespace platform::winhttp {
namespace {

std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Empty pieces are dropped, so "a;;b" gives "a" and "b". The loop ends once end reaches the size
  // and start passes it.
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive match of `text` against `pattern`, where "*" stands for any run of characters.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (WildcardMatch(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && Fold(pattern.front()) == Fold(text.front()) &&
         WildcardMatch(pattern.substr(1), text.substr(1));
}

bool Bypassed(std::string_view bypass, std::string_view host) {
  for (const std::string_view entry : Split(bypass, "; \t")) {
    // "<local>" covers any host name without a dot.
    if (entry == "<local>" ? host.find('.') == std::string_view::npos : WildcardMatch(entry, host)) return true;
  }
  return false;
}

// "[http://]host[:port]"; none for another scheme, an empty host or a bad port.
std::optional<ProxyServer> ParseServer(std::string_view text) {
  if (const size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    if (text.substr(0, scheme_end) != "http") return std::nullopt;
    text.remove_prefix(scheme_end + 3);
  }
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
  ProxyServer server;
  // The last colon splits off the port. "p:8080" gives port 8080, "p" keeps the default 80, and
  // "p:", "p:x" or "p:0" are refused.
  if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    server.port = static_cast<uint16_t>(value);
    text = text.substr(0, colon);
  }
  if (text.empty()) return std::nullopt;
  server.host = std::string(text);
  return server;
}

}  // namespace

std::optional<ProxyServer> ChooseProxy(const ProxyInfo& info, int scheme, std::string_view host) {
  // Only a named proxy is used; a bypassed host connects directly.
  if (info.access_type != kAccessTypeNamedProxy || Bypassed(info.bypass, host)) return std::nullopt;
  const std::string_view wanted = scheme == kSchemeHttps ? "https" : "http";
  std::optional<ProxyServer> generic;
  for (const std::string_view entry : Split(info.proxy, "; \t")) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // An unparseable entry without a scheme leaves generic empty, so a later entry without a
      // scheme is tried.
      if (!generic) generic = ParseServer(entry);
    } else if (entry.substr(0, equals) == wanted) {
      // The first entry for the scheme decides even if it does not parse, and then the request
      // connects directly. With "p1:80;https=p2:443", https goes to p2 and http to p1.
      return ParseServer(entry.substr(equals + 1));
    }
  }
  return generic;
}

}  // namespace platform::winhttp
