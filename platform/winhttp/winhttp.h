#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A WinHTTP-shaped HTTP client over cpp-httplib: the handles, calls and error numbers of the
// installer's second HTTP stack. Texts are UTF-8 (wide on Windows). The calls on one handle tree
// (session, connection, request) come from one thread at a time; separate trees may be used on
// separate threads at once.
//
// Every request verifies the server's certificate and host name against the system store plus
// ZERIVIVO_CA_FILE; there is no option that turns this off.
namespace platform::winhttp {

struct Object;
using Handle = Object*;

// Error numbers, as GetLastError reports them.
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorTimeout = 12002;
inline constexpr uint32_t kErrorInvalidUrl = 12005;
inline constexpr uint32_t kErrorUnrecognizedScheme = 12006;
inline constexpr uint32_t kErrorNameNotResolved = 12007;
inline constexpr uint32_t kErrorOperationCancelled = 12017;
inline constexpr uint32_t kErrorIncorrectHandleState = 12019;
inline constexpr uint32_t kErrorCannotConnect = 12029;
inline constexpr uint32_t kErrorConnectionError = 12030;
inline constexpr uint32_t kErrorHeaderNotFound = 12150;
inline constexpr uint32_t kErrorInvalidServerResponse = 12152;
inline constexpr uint32_t kErrorAutoProxyServiceError = 12178;
inline constexpr uint32_t kErrorSecureFailure = 12175;

// The calling thread's error number of its last failed call.
uint32_t GetLastError();

// One of the error numbers above in words ("the operation timed out"); empty for another number.
std::string_view ErrorText(uint32_t error);

// Access types of WinHttpOpen and of a proxy option. The default proxy is a direct connection
// here: Linux has no machine-wide proxy setting.
inline constexpr uint32_t kAccessTypeDefaultProxy = 0;
inline constexpr uint32_t kAccessTypeNoProxy = 1;
inline constexpr uint32_t kAccessTypeNamedProxy = 3;

inline constexpr int kSchemeHttp = 1;
inline constexpr int kSchemeHttps = 2;
inline constexpr uint32_t kFlagSecure = 0x00800000;  // WinHttpOpenRequest: TLS

// WinHttpAddRequestHeaders modifiers.
inline constexpr uint32_t kAddReqFlagAdd = 0x20000000;
inline constexpr uint32_t kAddReqFlagAddIfNew = 0x10000000;
inline constexpr uint32_t kAddReqFlagCoalesceWithComma = 0x40000000;
inline constexpr uint32_t kAddReqFlagCoalesceWithSemicolon = 0x01000000;
inline constexpr uint32_t kAddReqFlagReplace = 0x80000000;

// WinHttpQueryHeaders levels.
inline constexpr uint32_t kQueryStatusCode = 19;
inline constexpr uint32_t kQueryRawHeadersCrlf = 22;

// Options.
inline constexpr uint32_t kOptionProxy = 38;
inline constexpr uint32_t kOptionProxyUsername = 0x1002;
inline constexpr uint32_t kOptionProxyPassword = 0x1003;
// Ours, on a session: under 1 byte per second for this many milliseconds ends a transfer with
// kErrorTimeout, so that a trickling server cannot hold a call for ever. 0: no such rule.
inline constexpr uint32_t kOptionLowSpeedTimeMs = 0x7A560001;
// Ours, on any handle: a request sent from then on ends this many milliseconds after it was sent
// with kErrorTimeout, however it trickles. 0: no such rule.
inline constexpr uint32_t kOptionTotalTimeoutMs = 0x7A560002;
// Ours, on any handle: once another thread sets the flag (which must outlive the handle), a
// request sent from then on ends within about a tenth of a second with kErrorOperationCancelled.
// Closing the handle from another thread would race with its use; the flag does not.
inline constexpr uint32_t kOptionStopFlag = 0x7A560003;

// A proxy setting: access type, the proxy list ("host:port", or per scheme
// "http=host:port;https=host:port") and the hosts that bypass it ("<local>", "*.example.com",
// separated by ";" or blanks).
struct ProxyInfo {
  uint32_t access_type = kAccessTypeNoProxy;
  std::string proxy;
  std::string bypass;
};

// The pieces of a URL.
struct UrlComponents {
  int scheme = 0;
  std::string host;
  uint16_t port = 0;
  // Path with the query.
  std::string path;
  // The most characters the caller takes of the host and of the path; longer ones fail the
  // call with kErrorInsufficientBuffer.
  size_t host_capacity = 256;
  size_t path_capacity = 2048;
};

Handle WinHttpOpen(std::string_view user_agent, uint32_t access_type, std::string_view proxy, std::string_view bypass,
                   uint32_t flags);
// Milliseconds; 0 means no limit of WinHTTP's own (connecting is still bounded by 30 s, and the
// low-speed rule still applies).
bool WinHttpSetTimeouts(Handle handle, int resolve, int connect, int send, int receive);
// Splits an http or https URL; kErrorUnrecognizedScheme for other schemes, kErrorInvalidUrl
// when it has no host or a bad port.
bool WinHttpCrackUrl(std::string_view url, UrlComponents& components);
Handle WinHttpConnect(Handle session, std::string_view host, uint16_t port);
Handle WinHttpOpenRequest(Handle connection, std::string_view verb, std::string_view path, uint32_t flags);
// `headers`: lines ended by CR LF (the last may lack it).
bool WinHttpAddRequestHeaders(Handle request, std::string_view headers, uint32_t modifiers);
bool WinHttpSetOption(Handle handle, uint32_t option, const ProxyInfo& proxy);
bool WinHttpSetOption(Handle handle, uint32_t option, std::string_view text);
bool WinHttpSetOption(Handle handle, uint32_t option, uint32_t value);
bool WinHttpSetOption(Handle handle, uint32_t option, const std::atomic<bool>* flag);
// Connects and sends the request line and headers (and `optional` data). The body's length is
// `total_length` (a Content-Length header the caller added wins); the rest of the body follows
// through WinHttpWriteData. Fails with the error of connecting or of the TLS set-up; a failure
// that comes after the request went out is reported by WinHttpReceiveResponse.
bool WinHttpSendRequest(Handle request, std::string_view headers, std::string_view optional, uint32_t total_length);
bool WinHttpWriteData(Handle request, const void* data, uint32_t length, uint32_t* written);
// Waits for the answer's status line and headers (at most the receive time-out).
bool WinHttpReceiveResponse(Handle request);
// kQueryRawHeadersCrlf: status line, header lines and the closing empty line, each ended by
// CR LF; kQueryStatusCode: the status as decimal text.
bool WinHttpQueryHeaders(Handle request, uint32_t level, std::string& out);
// Waits for body bytes (at most the receive time-out); 0 available: the body has ended.
bool WinHttpQueryDataAvailable(Handle request, uint32_t* available);
bool WinHttpReadData(Handle request, void* buffer, uint32_t length, uint32_t* read);
// Closing a request ends its transfer at once.
bool WinHttpCloseHandle(Handle handle);

// The user's proxy configuration.
struct CurrentUserProxyConfig {
  bool auto_detect = false;
  std::string auto_config_url{};
  std::string proxy{};
  std::string proxy_bypass{};
};
bool WinHttpGetIEProxyConfigForCurrentUser(CurrentUserProxyConfig& config);

inline constexpr uint32_t kAutoProxyAutoDetect = 1;
inline constexpr uint32_t kAutoProxyConfigUrl = 2;
inline constexpr uint32_t kAutoDetectTypeDhcp = 1;
struct AutoProxyOptions {
  uint32_t flags = 0;
  uint32_t auto_detect_flags = 0;
  std::string auto_config_url;
  bool auto_logon_if_challenged = false;
};
// The proxy a configuration script gives `url`.
bool WinHttpGetProxyForUrl(Handle session, std::string_view url, const AutoProxyOptions& options, ProxyInfo& info);

// Where the user's proxy configuration comes from: on Linux https_proxy, http_proxy and
// no_proxy (lower case first, then upper case; HTTP_PROXY is never read, as a CGI program may
// have it from a request header). Linux has no configuration scripts, so this never names one.
// `get` reads one variable (null: unset).
CurrentUserProxyConfig ProxyConfigFromEnvironment(const std::function<const char*(const char*)>& get);

// Test seams; an empty function restores the default (the environment; no resolver: Linux has
// none, so resolution fails with kErrorAutoProxyServiceError). Safe to call from any thread.
using ProxyConfigSource = std::function<bool(CurrentUserProxyConfig& config, uint32_t& error)>;
void SetProxyConfigSourceForTesting(ProxyConfigSource source);
using ProxyResolver =
    std::function<bool(std::string_view url, const AutoProxyOptions& options, ProxyInfo& info, uint32_t& error)>;
void SetProxyResolverForTesting(ProxyResolver resolver);

}  // namespace platform::winhttp
