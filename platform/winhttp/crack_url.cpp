/*
 * Splits an http or https URL into scheme, host, port and path, and reports each failure through
 * Fail with an error code. Userinfo up to the last "@" is dropped, and the port defaults to 80 or
 * 443. The fragment is cut and the path gets a leading "/". Host and path lengths, counted in
 * UTF-8 characters, must fit the capacities in components before any of its fields are written.
 */
#include <charconv>

#include "platform/winhttp/last_error.h"
#include "platform/winhttp/winhttp.h"

namespace platform::winhttp {
namespace {

size_t CharacterCount(std::string_view utf8) {
  size_t count = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), so "é", two bytes, counts as one.
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool SchemeIs(std::string_view scheme, std::string_view name) {
  if (scheme.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = scheme[i];
    // Only ASCII letters of the scheme are lowercased and `name` must be lowercase, so "HTTPS"
    // matches "https".
    if (((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return false;
  }
  return true;
}

}  // namespace

bool WinHttpCrackUrl(std::string_view url, UrlComponents& components) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return Fail(kErrorUnrecognizedScheme);
  const std::string_view scheme = url.substr(0, scheme_end);
  int scheme_id = 0;
  uint16_t port = 0;
  if (SchemeIs(scheme, "http")) {
    scheme_id = kSchemeHttp;
    port = 80;
  } else if (SchemeIs(scheme, "https")) {
    scheme_id = kSchemeHttps;
    port = 443;
  } else {
    return Fail(kErrorUnrecognizedScheme);
  }
  std::string_view rest = url.substr(scheme_end + 3);
  // find_first_of gives npos when none of the characters occurs; min clamps that to size, so the
  // authority is the whole rest.
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = rest.substr(authority_end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A port follows the last ":" outside an IPv6 literal's brackets.
  if (const size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "host:" with no digits, or "host:99999", fails as an invalid URL.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > 65535) {
      return Fail(kErrorInvalidUrl);
    }
    port = static_cast<uint16_t>(value);
  }
  if (host.empty()) return Fail(kErrorInvalidUrl);
  // The fragment never travels.
  if (const size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  std::string full_path = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  if (CharacterCount(host) > components.host_capacity || CharacterCount(full_path) > components.path_capacity) {
    return Fail(kErrorInsufficientBuffer);
  }
  components.scheme = scheme_id;
  components.host = std::string(host);
  components.port = port;
  components.path = std::move(full_path);
  return true;
}

}  // namespace platform::winhttp
