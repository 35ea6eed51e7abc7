#include "platform/winhttp/transfer.h"

#include <netdb.h>
#include <sys/socket.h>

#include <httplib.h>
#include <openssl/x509.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/fs/settings.h"
#include "platform/winhttp/winhttp.h"

namespace platform::winhttp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each direction buffers at most about this much; the side that fills it waits.
constexpr size_t kBufferBytes = 256 * 1024;
// Connecting has a bound even when the caller sets none.
constexpr milliseconds kDefaultConnectTimeout{30000};
constexpr milliseconds kDefaultSendTimeout{30000};
// The library's own read limit stays behind the waits of this file, which decide about time-outs
// (the library cannot tell a time-out from a closed connection); it only ends a read nobody waits on.
constexpr milliseconds kReadBackstopMargin{5000};
constexpr milliseconds kStopCheckInterval{100};

uint32_t MapError(httplib::Error error) {
  switch (error) {
    case httplib::Error::Success:
      return 0;
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
      return kErrorCannotConnect;
    case httplib::Error::ConnectionTimeout:
      return kErrorTimeout;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return kErrorSecureFailure;
    case httplib::Error::ExceedRedirectCount:
    case httplib::Error::UnsupportedMultipartBoundaryChars:
    case httplib::Error::Compression:
      return kErrorInvalidServerResponse;
    default:
      return kErrorConnectionError;
  }
}

// Errors that mean the request never went out.
bool BeforeSending(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return true;
    default:
      return false;
  }
}

bool Resolves(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

// The system store plus the ZERIVIVO_CA_FILE bundle; null when OpenSSL cannot make a store.
X509_STORE* TrustStore() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  X509_STORE_set_default_paths(store);
  if (const auto& ca_file = platform::fs::CurrentSettings().ca_file) {
    X509_STORE_load_locations(store, ca_file->c_str(), nullptr);
  }
  return store;
}

std::string RawHeaderBlock(const httplib::Response& response) {
  std::string block = response.version + " " + std::to_string(response.status);
  if (!response.reason.empty()) block += " " + response.reason;
  block += "\r\n";
  for (const auto& [name, value] : response.headers) block += name + ": " + value + "\r\n";
  return block + "\r\n";
}

}  // namespace

struct Transfer::State {
  TransferRequest setup;
  std::unique_ptr<httplib::ClientImpl> client;

  std::mutex mutex;
  std::condition_variable cond;
  // Guarded by mutex from here on.
  bool body_wanted = false;
  bool headers_done = false;
  bool finished = false;
  uint32_t finish_error = 0;
  bool failed_before_sending = false;
  bool cancelled = false;
  uint32_t cancel_error = 0;
  std::string upload;
  std::string download;
  size_t download_offset = 0;
  int status = 0;
  std::string raw_headers;
  // The low-speed window: bytes moved since it began.
  Clock::time_point window_start = Clock::now();
  uint64_t window_bytes = 0;

  size_t Buffered() const { return download.size() - download_offset; }

  // Why a wait ended before the exchange did: a time-out, or the reason it was cancelled for.
  uint32_t WaitError() const { return cancelled ? cancel_error : kErrorTimeout; }

  // Ends the exchange with `error` (the first reason given wins).
  void Cancel(uint32_t error) {
    {
      std::lock_guard lock(mutex);
      if (!cancelled) {
        cancelled = true;
        cancel_error = error;
      }
    }
    cond.notify_all();
    // Shuts the connection down, so a read or write in progress returns at once.
    client->stop();
  }

  void Finish(uint32_t error, bool before_sending) {
    {
      std::lock_guard lock(mutex);
      finished = true;
      finish_error = cancelled ? cancel_error : error;
      failed_before_sending = !cancelled && before_sending;
    }
    cond.notify_all();
  }

  // Waits until `ready` holds, for at most `limit` (0: no limit), until the request's deadline,
  // while the low-speed rule allows and the stop flag is clear; otherwise the exchange is
  // cancelled. True when `ready` holds.
  template <typename Ready>
  bool WaitFor(std::unique_lock<std::mutex>& lock, milliseconds limit, Ready ready) {
    const Clock::time_point deadline =
        std::min(limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max(), setup.deadline);
    const milliseconds low_speed = setup.low_speed_time;
    const uint64_t low_speed_bytes = std::max<uint64_t>(1, static_cast<uint64_t>(low_speed.count() / 1000));
    for (;;) {
      if (ready()) return true;
      uint32_t error = 0;
      if (setup.stop != nullptr && setup.stop->load()) {
        error = kErrorOperationCancelled;
      } else {
        const Clock::time_point window_end =
            low_speed.count() > 0 ? window_start + low_speed : Clock::time_point::max();
        // The flag is set without a notification: it is looked at this often.
        const Clock::time_point stop_check =
            setup.stop != nullptr ? Clock::now() + kStopCheckInterval : Clock::time_point::max();
        const Clock::time_point wake = std::min({deadline, window_end, stop_check});
        if (wake == Clock::time_point::max()) {
          cond.wait(lock);
          continue;
        }
        cond.wait_until(lock, wake);
        if (ready()) return true;
        const Clock::time_point now = Clock::now();
        bool timed_out = now >= deadline;
        if (!timed_out && now >= window_end) {
          timed_out = window_bytes < low_speed_bytes;
          window_start = now;
          window_bytes = 0;
        }
        if (timed_out) error = kErrorTimeout;
      }
      if (error != 0) {
        lock.unlock();
        Cancel(error);
        lock.lock();
        return ready();
      }
    }
  }

  bool ProvideBody(size_t length, httplib::DataSink& sink) {
    std::string chunk;
    {
      std::unique_lock lock(mutex);
      body_wanted = true;
      cond.notify_all();
      cond.wait(lock, [this] { return cancelled || !upload.empty(); });
      if (cancelled) return false;
      const size_t bytes = std::min(length, upload.size());
      chunk = upload.substr(0, bytes);
      upload.erase(0, bytes);
      window_bytes += bytes;
    }
    cond.notify_all();
    return sink.write(chunk.data(), chunk.size());
  }

  bool OnHeaders(const httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      status = response.status;
      raw_headers = RawHeaderBlock(response);
      headers_done = true;
      window_bytes += raw_headers.size();
      if (cancelled) return false;
    }
    cond.notify_all();
    return true;
  }

  bool OnBody(const char* data, size_t size) {
    {
      std::unique_lock lock(mutex);
      if (Buffered() >= kBufferBytes) {
        cond.wait(lock, [this] { return cancelled || Buffered() < kBufferBytes; });
        // The reader held the transfer up, not the server: the low-speed window starts again.
        window_start = Clock::now();
        window_bytes = 0;
      }
      if (cancelled) return false;
      if (download_offset == download.size()) {
        download.clear();
        download_offset = 0;
      }
      download.append(data, size);
      window_bytes += size;
    }
    cond.notify_all();
    return true;
  }

  void Run() {
    const std::string& connect_host = setup.proxy ? setup.proxy->host : setup.host;
    if (!Resolves(connect_host)) {
      Finish(kErrorNameNotResolved, true);
      return;
    }
    httplib::Request request;
    request.method = setup.method;
    request.path = setup.path;
    for (const auto& [name, value] : setup.headers) request.headers.emplace(name, value);
    if (!setup.user_agent.empty() && !request.has_header("User-Agent")) {
      request.headers.emplace("User-Agent", setup.user_agent);
    }
    if (setup.body_length > 0) {
      request.content_length_ = setup.body_length;
      request.content_provider_ = [this](size_t, size_t length, httplib::DataSink& sink) {
        return ProvideBody(length, sink);
      };
    }
    request.response_handler = [this](const httplib::Response& response) { return OnHeaders(response); };
    request.content_receiver = [this](const char* data, size_t size, uint64_t, uint64_t) {
      return OnBody(data, size);
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool sent = client->send(request, response, error);
    Finish(sent ? 0 : MapError(error), !sent && BeforeSending(error));
  }
};

Transfer::Transfer(TransferRequest setup) : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.setup = std::move(setup);
  const TransferRequest& s = state.setup;
  if (s.secure) {
    auto client = std::make_unique<httplib::SSLClient>(s.host, s.port);
    client->set_ca_cert_store(TrustStore());
    // The store above already holds the system bundle. Naming the system's hashed folder keeps
    // the library from loading the whole bundle again while the connection waits for its
    // handshake (a slow machine then misses the server's handshake time-out); looking certificates
    // up in that folder is lazy.
    client->set_ca_cert_path("", X509_get_default_cert_dir());
    client->enable_server_certificate_verification(true);
    state.client = std::move(client);
  } else {
    state.client = std::make_unique<httplib::ClientImpl>(s.host, s.port);
  }
  httplib::ClientImpl& client = *state.client;
  client.set_keep_alive(false);
  client.set_follow_location(false);
  client.set_url_encode(false);  // the path goes out as the caller gave it
  client.set_decompress(false);
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(s.timeouts.connect > 0 ? milliseconds(s.timeouts.connect) : kDefaultConnectTimeout);
  client.set_write_timeout(s.timeouts.send > 0 ? milliseconds(s.timeouts.send) : kDefaultSendTimeout);
  client.set_read_timeout(std::max(milliseconds(s.timeouts.receive), s.low_speed_time) + kReadBackstopMargin);
  if (s.proxy) {
    client.set_proxy(s.proxy->host, s.proxy->port);
    if (!s.proxy_user.empty()) client.set_proxy_basic_auth(s.proxy_user, s.proxy_password);
  }
  worker_ = std::thread([state = state_] { state->Run(); });
}

Transfer::~Transfer() {
  state_->Cancel(kErrorConnectionError);
  worker_.join();
}

uint32_t Transfer::WaitSent() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  const TransferRequest& setup = state.setup;
  // A request without a body gives no sign between going out and its answer: the wait covers
  // connecting and the answer's time-out.
  const milliseconds limit =
      setup.timeouts.receive > 0
          ? (setup.timeouts.connect > 0 ? milliseconds(setup.timeouts.connect) : kDefaultConnectTimeout) +
                milliseconds(setup.timeouts.receive)
          : milliseconds(0);
  state.WaitFor(lock, limit, [&] { return state.body_wanted || state.headers_done || state.finished; });
  return state.finished && state.failed_before_sending ? state.finish_error : 0;
}

uint32_t Transfer::Write(const char* data, size_t size) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  const milliseconds limit(state.setup.timeouts.send);
  size_t done = 0;
  while (done < size) {
    if (!state.WaitFor(lock, limit, [&] { return state.finished || state.upload.size() < kBufferBytes; }) ||
        state.finished) {
      return state.finish_error != 0 ? state.finish_error : kErrorConnectionError;
    }
    const size_t bytes = std::min(size - done, kBufferBytes - state.upload.size());
    state.upload.append(data + done, bytes);
    done += bytes;
    state.cond.notify_all();
  }
  return 0;
}

uint32_t Transfer::WaitHeaders() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  state.WaitFor(lock, milliseconds(state.setup.timeouts.receive),
                [&] { return state.headers_done || state.finished; });
  if (state.headers_done) return 0;
  if (!state.finished) return state.WaitError();
  return state.finish_error != 0 ? state.finish_error : kErrorInvalidServerResponse;
}

std::string Transfer::RawHeaders() const {
  std::lock_guard lock(state_->mutex);
  return state_->raw_headers;
}

int Transfer::Status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

uint32_t Transfer::WaitData(size_t& available) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  available = 0;
  state.WaitFor(lock, milliseconds(state.setup.timeouts.receive),
                [&] { return state.Buffered() > 0 || state.finished; });
  available = state.Buffered();
  if (available > 0) return 0;
  if (!state.finished) return state.WaitError();
  return state.finish_error;
}

size_t Transfer::Read(char* out, size_t size) {
  State& state = *state_;
  size_t bytes = 0;
  {
    std::lock_guard lock(state.mutex);
    bytes = std::min(size, state.Buffered());
    std::copy_n(state.download.data() + state.download_offset, bytes, out);
    state.download_offset += bytes;
  }
  state.cond.notify_all();
  return bytes;
}

}  // namespace platform::winhttp
