// The handle tree (session, connection, request) and the calls that work on it.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/winhttp/last_error.h"
#include "platform/winhttp/transfer.h"
#include "platform/winhttp/winhttp.h"

namespace platform::winhttp {

// One struct serves sessions, connections and requests alike; a handle is the address of one of
// these, and kind says which fields matter. Settings are copied from parent to child when the
// child is opened, so a later change to a parent does not reach children that are already open.
struct Object {
  enum class Kind { kSession, kConnection, kRequest };
  Kind kind = Kind::kSession;
  // Session settings, copied down to connections and requests when they are opened.
  std::string user_agent;
  ProxyInfo proxy;
  Timeouts timeouts;
  std::chrono::milliseconds low_speed_time{0};
  std::chrono::milliseconds total_timeout{0};
  // Not owned: it points at a flag the caller keeps, which must outlive every request that copied
  // it.
  const std::atomic<bool>* stop = nullptr;
  // Connection.
  std::string host;
  uint16_t port = 0;
  // Request.
  std::string verb;
  std::string path;
  bool secure = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string proxy_user;
  std::string proxy_password;
  // Set by a send and dropped by the next send or by close; the destructor of Transfer cancels the
  // exchange and joins its worker.
  std::unique_ptr<Transfer> transfer;
  // Set only once WinHttpReceiveResponse has the headers and cleared by each send, so while it is
  // true, transfer is non-null.
  bool answered = false;
};

namespace {

// Kept per thread, so one thread's failure never overwrites another's. Nothing resets it on
// success, so after a call that succeeds it still holds the last failure's code.
thread_local uint32_t t_last_error = 0;

// The open handles, so that a stale or foreign one is refused instead of used.
struct Registry {
  std::mutex mutex;
  std::unordered_set<Object*> open;  // guarded by mutex
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;  // never destroyed: handles may close at exit
  return *registry;
}

// Takes ownership. The registry keeps the raw pointer until WinHttpCloseHandle erases and deletes
// it. A fresh allocation cannot already be in the set, so the insert always adds it.
Handle Register(std::unique_ptr<Object> object) {
  std::lock_guard lock(TheRegistry().mutex);
  return *TheRegistry().open.insert(object.release()).first;
}

// The object of `handle` when it is open and of `kind`; otherwise records the error.
Object* Find(Handle handle, Object::Kind kind) {
  {
    std::lock_guard lock(TheRegistry().mutex);
    // Membership is checked before kind is read, so a closed or foreign pointer is never
    // dereferenced.
    if (TheRegistry().open.count(handle) != 0 && handle->kind == kind) return handle;
  }
  Fail(kErrorInvalidHandle);
  return nullptr;
}

// Unlike Find, records no error and accepts any kind; each caller calls Fail itself.
Object* FindAny(Handle handle) {
  std::lock_guard lock(TheRegistry().mutex);
  if (TheRegistry().open.count(handle) != 0) return handle;
  return nullptr;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Only ASCII A to Z are folded, so "Accept" equals "ACCEPT" and other bytes compare exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return fold(x) == fold(y);
         });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Adds one "Name: value" line under `modifiers`; false when the line has no name.
bool AddHeaderLine(std::vector<std::pair<std::string, std::string>>& headers, std::string_view line,
                   uint32_t modifiers) {
  const size_t colon = line.find(':');
  // A line with no colon, or with only blanks before it (": v" or " :v"), is refused.
  if (colon == std::string_view::npos || TrimBlanks(line.substr(0, colon)).empty()) return false;
  const std::string name(TrimBlanks(line.substr(0, colon)));
  const std::string value(TrimBlanks(line.substr(colon + 1)));
  // Only the first header with the same name, ignoring case, is changed, and it keeps its original
  // spelling of the name.
  const auto existing = std::find_if(headers.begin(), headers.end(),
                                     [&](const auto& header) { return EqualNoCase(header.first, name); });
  // A new name is always appended, whatever the modifiers. For an existing one, Replace is checked
  // before the coalesce flags. With the comma flag, "Accept: a" followed by "accept: b" becomes
  // "Accept: a, b". With none of these flags a duplicate is appended unless AddIfNew is set, in
  // which case the line is dropped but still counts as added.
  if (existing == headers.end()) {
    headers.emplace_back(name, value);
  } else if (modifiers & kAddReqFlagReplace) {
    existing->second = value;
  } else if (modifiers & kAddReqFlagCoalesceWithSemicolon) {
    existing->second += "; " + value;
  } else if (modifiers & kAddReqFlagCoalesceWithComma) {
    existing->second += ", " + value;
  } else if (!(modifiers & kAddReqFlagAddIfNew)) {
    headers.emplace_back(name, value);
  }
  return true;
}

}  // namespace

bool Fail(uint32_t error) {
  t_last_error = error;
  return false;
}

uint32_t GetLastError() { return t_last_error; }

Handle WinHttpOpen(std::string_view user_agent, uint32_t access_type, std::string_view proxy, std::string_view bypass,
                   uint32_t /*flags*/) {
  // The flags argument is ignored. Only the three known access types are accepted.
  if (access_type != kAccessTypeDefaultProxy && access_type != kAccessTypeNoProxy &&
      access_type != kAccessTypeNamedProxy) {
    Fail(kErrorInvalidParameter);
    return nullptr;
  }
  auto session = std::make_unique<Object>();
  session->kind = Object::Kind::kSession;
  session->user_agent = std::string(user_agent);
  session->proxy = {access_type, std::string(proxy), std::string(bypass)};
  return Register(std::move(session));
}

bool WinHttpSetTimeouts(Handle handle, int resolve, int connect, int send, int receive) {
  // Arguments are checked before the handle, so a bad value fails with invalid parameter even on a
  // closed handle.
  if (resolve < -1 || connect < -1 || send < -1 || receive < -1) return Fail(kErrorInvalidParameter);
  Object* object = FindAny(handle);
  if (object == nullptr) return Fail(kErrorInvalidHandle);
  // -1 means no limit, as 0 does.
  object->timeouts = {std::max(resolve, 0), std::max(connect, 0), std::max(send, 0), std::max(receive, 0)};
  return true;
}

Handle WinHttpConnect(Handle session, std::string_view host, uint16_t port) {
  Object* parent = Find(session, Object::Kind::kSession);
  if (parent == nullptr) return nullptr;
  if (host.empty()) {
    Fail(kErrorInvalidUrl);
    return nullptr;
  }
  auto connection = std::make_unique<Object>();
  connection->kind = Object::Kind::kConnection;
  connection->user_agent = parent->user_agent;
  connection->proxy = parent->proxy;
  connection->timeouts = parent->timeouts;
  connection->low_speed_time = parent->low_speed_time;
  connection->total_timeout = parent->total_timeout;
  connection->stop = parent->stop;
  connection->host = std::string(host);
  connection->port = port;
  return Register(std::move(connection));
}

Handle WinHttpOpenRequest(Handle connection, std::string_view verb, std::string_view path, uint32_t flags) {
  Object* parent = Find(connection, Object::Kind::kConnection);
  if (parent == nullptr) return nullptr;
  auto request = std::make_unique<Object>();
  request->kind = Object::Kind::kRequest;
  request->user_agent = parent->user_agent;
  request->proxy = parent->proxy;
  request->timeouts = parent->timeouts;
  request->low_speed_time = parent->low_speed_time;
  request->total_timeout = parent->total_timeout;
  request->stop = parent->stop;
  request->host = parent->host;
  request->port = parent->port;
  // An empty verb defaults to GET and an empty path to "/".
  request->verb = verb.empty() ? "GET" : std::string(verb);
  request->path = path.empty() ? "/" : std::string(path);
  // Only the flag decides TLS; the port comes from the connection unchanged.
  request->secure = (flags & kFlagSecure) != 0;
  return Register(std::move(request));
}

bool WinHttpAddRequestHeaders(Handle request, std::string_view headers, uint32_t modifiers) {
  Object* object = Find(request, Object::Kind::kRequest);
  if (object == nullptr) return false;
  // Once a send has created a transfer the headers have gone out, so adding more is refused until
  // the handle is closed.
  if (object->transfer) return Fail(kErrorIncorrectHandleState);
  bool added = false;
  while (!headers.empty()) {
    // Lines are split on CRLF only. "A: 1\r\n\r\nB: 2" gives "A: 1", an empty line that is
    // skipped, and "B: 2". The min in the next line lets a last line without CRLF be consumed.
    const size_t end = std::min(headers.find("\r\n"), headers.size());
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(std::min(end + 2, headers.size()));
    if (line.empty()) continue;
    // A bad line fails the call, but the lines before it stay added.
    if (!AddHeaderLine(object->headers, line, modifiers)) return Fail(kErrorInvalidParameter);
    added = true;
  }
  // Text made only of blank lines adds nothing and fails with invalid parameter.
  return added || Fail(kErrorInvalidParameter);
}

bool WinHttpSetOption(Handle handle, uint32_t option, const ProxyInfo& proxy) {
  Object* object = FindAny(handle);
  if (object == nullptr) return Fail(kErrorInvalidHandle);
  if (option != kOptionProxy) return Fail(kErrorInvalidParameter);
  // The proxy is stored on this handle only. Children opened later inherit it, and a request uses
  // its own value at each send.
  object->proxy = proxy;
  return true;
}

bool WinHttpSetOption(Handle handle, uint32_t option, std::string_view text) {
  // Proxy credentials are accepted only on a request handle.
  Object* object = Find(handle, Object::Kind::kRequest);
  if (object == nullptr) return false;
  if (option == kOptionProxyUsername) {
    object->proxy_user = std::string(text);
  } else if (option == kOptionProxyPassword) {
    object->proxy_password = std::string(text);
  } else {
    return Fail(kErrorInvalidParameter);
  }
  return true;
}

bool WinHttpSetOption(Handle handle, uint32_t option, uint32_t value) {
  Object* object = FindAny(handle);
  if (object == nullptr) return Fail(kErrorInvalidHandle);
  if (option == kOptionLowSpeedTimeMs) {
    object->low_speed_time = std::chrono::milliseconds(value);
  } else if (option == kOptionTotalTimeoutMs) {
    object->total_timeout = std::chrono::milliseconds(value);
  } else {
    return Fail(kErrorInvalidParameter);
  }
  return true;
}

bool WinHttpSetOption(Handle handle, uint32_t option, const std::atomic<bool>* flag) {
  Object* object = FindAny(handle);
  if (object == nullptr) return Fail(kErrorInvalidHandle);
  if (option != kOptionStopFlag) return Fail(kErrorInvalidParameter);
  // The pointer is kept as given; the caller keeps ownership of the flag.
  object->stop = flag;
  return true;
}

bool WinHttpSendRequest(Handle request, std::string_view headers, std::string_view optional, uint32_t total_length) {
  Object* object = Find(request, Object::Kind::kRequest);
  if (object == nullptr) return false;
  // A total of 0 means the optional data is the whole body. A nonzero total smaller than the data
  // is refused. With a total of 100 and 40 bytes of data, body_length is 100: 40 bytes go out here
  // and 60 must follow through WinHttpWriteData.
  if (optional.size() > total_length && total_length != 0) return Fail(kErrorInvalidParameter);
  // Extra headers are stored on the request, so they stay for a later resend.
  if (!headers.empty() && !WinHttpAddRequestHeaders(request, headers, kAddReqFlagAdd)) return false;
  // A send on a request that was sent before starts it again, through the request's current
  // proxy setting.
  object->transfer.reset();
  object->answered = false;
  TransferRequest setup;
  setup.secure = object->secure;
  setup.host = object->host;
  setup.port = object->port;
  setup.method = object->verb;
  setup.path = object->path;
  setup.headers = object->headers;
  setup.user_agent = object->user_agent;
  // The proxy is chosen at each send from the request's current setting, with the scheme taken
  // from the secure flag.
  setup.proxy = ChooseProxy(object->proxy, object->secure ? kSchemeHttps : kSchemeHttp, object->host);
  setup.proxy_user = object->proxy_user;
  setup.proxy_password = object->proxy_password;
  setup.timeouts = object->timeouts;
  setup.low_speed_time = object->low_speed_time;
  if (object->total_timeout.count() > 0) setup.deadline = std::chrono::steady_clock::now() + object->total_timeout;
  setup.stop = object->stop;
  setup.body_length = std::max<uint64_t>(total_length, optional.size());
  object->transfer = std::make_unique<Transfer>(std::move(setup));
  // WaitSent returns an error only when the exchange failed before anything went out. Dropping the
  // transfer then makes WriteData and ReceiveResponse fail with incorrect state.
  if (const uint32_t error = object->transfer->WaitSent(); error != 0) {
    object->transfer.reset();
    return Fail(error);
  }
  if (!optional.empty()) {
    // A failed write keeps the transfer, so a following receive reports how the exchange ended.
    if (const uint32_t error = object->transfer->Write(optional.data(), optional.size()); error != 0) {
      return Fail(error);
    }
  }
  return true;
}

bool WinHttpWriteData(Handle request, const void* data, uint32_t length, uint32_t* written) {
  Object* object = Find(request, Object::Kind::kRequest);
  if (object == nullptr) return false;
  // Writing is refused before a send and after the answer has been received.
  if (!object->transfer || object->answered) return Fail(kErrorIncorrectHandleState);
  // Write either takes all bytes or fails, so written is 0 on failure and length on success.
  if (written != nullptr) *written = 0;
  if (const uint32_t error = object->transfer->Write(static_cast<const char*>(data), length); error != 0) {
    return Fail(error);
  }
  if (written != nullptr) *written = length;
  return true;
}

bool WinHttpReceiveResponse(Handle request) {
  Object* object = Find(request, Object::Kind::kRequest);
  if (object == nullptr) return false;
  if (!object->transfer) return Fail(kErrorIncorrectHandleState);
  if (const uint32_t error = object->transfer->WaitHeaders(); error != 0) return Fail(error);
  object->answered = true;
  return true;
}

bool WinHttpQueryHeaders(Handle request, uint32_t level, std::string& out) {
  Object* object = Find(request, Object::Kind::kRequest);
  if (object == nullptr) return false;
  // answered implies a transfer exists, so the transfer is not checked again here.
  if (!object->answered) return Fail(kErrorIncorrectHandleState);
  if (level == kQueryRawHeadersCrlf) {
    out = object->transfer->RawHeaders();
  } else if (level == kQueryStatusCode) {
    out = std::to_string(object->transfer->Status());
  } else {
    // Only the raw header block and the status code are supported; any other level reports header
    // not found.
    return Fail(kErrorHeaderNotFound);
  }
  return true;
}

bool WinHttpQueryDataAvailable(Handle request, uint32_t* available) {
  Object* object = Find(request, Object::Kind::kRequest);
  if (object == nullptr) return false;
  if (!object->answered) return Fail(kErrorIncorrectHandleState);
  size_t buffered = 0;
  if (const uint32_t error = object->transfer->WaitData(buffered); error != 0) return Fail(error);
  // The count is clamped to fit in 32 bits.
  if (available != nullptr) *available = static_cast<uint32_t>(std::min<size_t>(buffered, UINT32_MAX));
  return true;
}

bool WinHttpReadData(Handle request, void* buffer, uint32_t length, uint32_t* read) {
  Object* object = Find(request, Object::Kind::kRequest);
  if (object == nullptr) return false;
  if (!object->answered) return Fail(kErrorIncorrectHandleState);
  size_t got = 0;
  // A zero length returns at once with 0 read and does not wait.
  if (length > 0) {
    size_t buffered = 0;
    if (const uint32_t error = object->transfer->WaitData(buffered); error != 0) return Fail(error);
    // Read may return fewer bytes than length when less is buffered. A count of 0 after waiting
    // means the body ended cleanly, because WaitData returns an error if the exchange ended by
    // failure.
    got = object->transfer->Read(static_cast<char*>(buffer), length);
  }
  if (read != nullptr) *read = static_cast<uint32_t>(got);
  return true;
}

bool WinHttpCloseHandle(Handle handle) {
  {
    std::lock_guard lock(TheRegistry().mutex);
    // The handle is erased under the lock before delete, so no concurrent Find can hand it out.
    // Children stay open on their own, since they hold copies of what they need.
    if (TheRegistry().open.erase(handle) == 0) return Fail(kErrorInvalidHandle);
  }
  // Ends a request's transfer, if any, and waits for its worker.
  delete handle;
  return true;
}

}  // namespace platform::winhttp
