// The user's proxy configuration and the resolution of configuration scripts.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/winhttp/last_error.h"
#include "platform/winhttp/winhttp.h"

namespace platform::winhttp {
namespace {

// Test hooks. An empty source means the environment is read, and an empty resolver means scripts
// cannot be resolved.
struct Seams {
  std::mutex mutex;
  ProxyConfigSource source;  // guarded by mutex
  ProxyResolver resolver;    // guarded by mutex
};

Seams& TheSeams() {
  static Seams* const seams = new Seams;  // never destroyed: a detached request may still ask
  return *seams;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "host:port" of a proxy variable's value ("[http://][user:password@]host[:port][/]"); empty
// when it names another scheme or no host. Credentials have no place in a proxy list and are
// dropped.
std::string ProxyAddress(const char* value) {
  if (value == nullptr) return {};
  std::string_view text = Trim(value);
  if (const size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    if (text.substr(0, scheme_end) != "http") return {};
    text.remove_prefix(scheme_end + 3);
  }
  text = text.substr(0, std::min(text.find('/'), text.size()));
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  return std::string(text);
}

// no_proxy ("a.example, .b.example, *") as a bypass list: a domain covers itself and every
// host beneath it.
std::string BypassList(const char* value) {
  // " .b.example, *" gives "b.example;*.b.example;*": a leading dot is dropped, and each domain
  // yields itself plus a pattern for hosts beneath it.
  if (value == nullptr) return {};
  std::string list;
  std::string_view text = value;
  while (!text.empty()) {
    const size_t comma = std::min(text.find(','), text.size());
    std::string_view entry = Trim(text.substr(0, comma));
    text.remove_prefix(std::min(comma + 1, text.size()));
    if (entry.empty()) continue;
    std::vector<std::string> patterns;
    if (entry == "*") {
      patterns.push_back("*");
    } else {
      if (entry.front() == '.') entry.remove_prefix(1);
      if (entry.empty()) continue;
      patterns.push_back(std::string(entry));
      patterns.push_back("*." + std::string(entry));
    }
    for (const std::string& pattern : patterns) list += (list.empty() ? "" : ";") + pattern;
  }
  return list;
}

}  // namespace

CurrentUserProxyConfig ProxyConfigFromEnvironment(const std::function<const char*(const char*)>& get) {
  const auto first = [&get](const char* lower, const char* upper) {
    const char* value = get(lower);
    // The lowercase name wins. A null upper means no fallback, so http_proxy is read only in
    // lowercase.
    return value != nullptr || upper == nullptr ? value : get(upper);
  };
  CurrentUserProxyConfig config;
  const std::string https = ProxyAddress(first("https_proxy", "HTTPS_PROXY"));
  const std::string http = ProxyAddress(first("http_proxy", nullptr));
  // With http_proxy "h:1" and https_proxy "s:2" the list is "http=h:1;https=s:2".
  if (!http.empty()) config.proxy = "http=" + http;
  if (!https.empty()) config.proxy += (config.proxy.empty() ? "" : ";") + ("https=" + https);
  // no_proxy is read only when some proxy was found; otherwise the config stays empty.
  if (!config.proxy.empty()) config.proxy_bypass = BypassList(first("no_proxy", "NO_PROXY"));
  return config;
}

bool WinHttpGetIEProxyConfigForCurrentUser(CurrentUserProxyConfig& config) {
  ProxyConfigSource source;
  {
    std::lock_guard lock(TheSeams().mutex);
    // The hook is copied under the lock and called outside it, so a slow hook does not block the
    // test setters.
    source = TheSeams().source;
  }
  if (!source) {
    config = ProxyConfigFromEnvironment([](const char* name) { return std::getenv(name); });
    return true;
  }
  uint32_t error = 0;
  // On failure the hook's error code becomes the thread's last error.
  return source(config, error) || Fail(error);
}

bool WinHttpGetProxyForUrl(Handle /*session*/, std::string_view url, const AutoProxyOptions& options,
                           ProxyInfo& info) {
  ProxyResolver resolver;
  {
    std::lock_guard lock(TheSeams().mutex);
    resolver = TheSeams().resolver;
  }
  // Without a resolver every call fails with the auto-proxy error. The session argument is never
  // used.
  if (!resolver) return Fail(kErrorAutoProxyServiceError);
  uint32_t error = 0;
  return resolver(url, options, info, error) || Fail(error);
}

void SetProxyConfigSourceForTesting(ProxyConfigSource source) {
  std::lock_guard lock(TheSeams().mutex);
  TheSeams().source = std::move(source);
}

void SetProxyResolverForTesting(ProxyResolver resolver) {
  std::lock_guard lock(TheSeams().mutex);
  TheSeams().resolver = std::move(resolver);
}

}  // namespace platform::winhttp
