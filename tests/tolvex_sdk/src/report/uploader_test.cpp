/*
 * Sends packages with the TCP uploader to a loopback reporting peer set to each reply mode, and
 * checks both the reply read back and the frame the peer received. Two hand-made sockets cover
 * cases the peer cannot: a bound but non-listening port for refused connections, and a one-shot
 * server whose reply is too large. The global environment sets the test key and an app key before
 * any test, and Frame and ResultOf use that setup to build and decode packages. Send returning
 * true means a reply was read to its end; whether the service accepted it shows only in the
 * decoded result.
 */
#include "tolvex_sdk/src/report/tcp_uploader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/report_peer.h"
#include "tests/support/report_peer_codec.h"
#include "tests/support/report_peer_key.h"
#include "tolvex_sdk/src/report/package.h"
#include "tolvex_sdk/src/report/session_key.h"
#include "tolvex_sdk/src/report/tolvex_config.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"

namespace Tolvex {
namespace {

using std::chrono::milliseconds;
using testsupport::ReportPeer;
using testsupport::ReportPeerMode;

// gtest calls SetUp once before the first test because the environment is registered at namespace
// scope through AddGlobalTestEnvironment.
class UploaderEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ConfigureSdkLog(false);
    testsupport::UseReportTestKey();
    TolvexConfig config;
    config.app_key = "APPKEY0123456789";
    SetSdkConfig(config);
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new UploaderEnvironment);

// Throws instead of returning an empty frame, because empty content is itself a failure case below
// and must not slip in unnoticed.
std::string Frame() {
  std::string frame;
  if (!BuildPackage("upload_event", {{"k", "v"}}, frame)) throw std::runtime_error("no package");
  return frame;
}

// Strips the socket framing, then decodes the body; nullopt covers both the empty reply of kEmpty
// and the garbage text of kGarbage.
std::optional<int32_t> ResultOf(const std::string& reply) {
  const auto response = DecodeResponsePackage(DecodeSocketResponse(reply).body);
  if (!response) return std::nullopt;
  return response->result;
}

// A loopback socket that is bound but does not listen: connections to its port are refused.
class ClosedPort {
 public:
  // The port in the address is left at 0 so the kernel picks a free one, and getsockname reads the
  // chosen port back; the descriptor stays open until destruction, so no other socket can take the
  // port during the test.
  ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A service that reads the request and answers with `reply_size` bytes, for one connection.
class OversizedReplyServer {
 public:
  // Backlog 1 and a single accept serve exactly one connection; the thread reads until recv
  // returns 0 or an error, and only then sends reply_size bytes.
  explicit OversizedReplyServer(size_t reply_size) : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    server_ = std::thread([this, reply_size] {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      char buffer[4096];
      while (recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      const std::string reply(reply_size, 'r');
      size_t sent = 0;
      while (sent < reply.size()) {
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
        // process; sending stops at the first failed send.
        const ssize_t n = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(connection);
    });
  }
  // join waits for the server thread, which ends only after accept returns, so the test must have
  // connected once; the listener is closed after that.
  ~OversizedReplyServer() {
    server_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_;
  uint16_t port_ = 0;
  std::thread server_;
};

// Each case starts a fresh peer, so Received holds only that case's frame. Send succeeds for a
// rejecting, empty or undecodable reply too.
TEST(TcpUploaderTest, ReadsEachKindOfReplyToItsEnd) {
  const std::string garbage = "HTTP/1.1 418 not a reply frame\r\n";
  const struct {
    ReportPeerMode mode;
    std::optional<int32_t> result;  // of the reply; nullopt: none can be decoded
    bool empty;
  } cases[] = {
      {ReportPeerMode::kAccept, 0, false},
      {ReportPeerMode::kReject, -1, false},
      {ReportPeerMode::kEmpty, std::nullopt, true},  // closed without a reply
      {ReportPeerMode::kGarbage, std::nullopt, false},
      {ReportPeerMode::kTrickle, 0, false},  // the reply in one-byte pieces
  };
  for (const auto& c : cases) {
    const int mode = static_cast<int>(c.mode);
    ReportPeer peer;
    peer.Start();
    peer.SetMode(c.mode);
    const std::string frame = Frame();
    std::string reply;
    // The mode cast to int only labels failure messages.
    EXPECT_TRUE(TcpUploader().Send("127.0.0.1", peer.port(), frame, &reply, true)) << mode;
    EXPECT_EQ(reply.empty(), c.empty) << mode;
    EXPECT_EQ(ResultOf(reply), c.result) << mode;
    if (c.mode == ReportPeerMode::kGarbage) {
      EXPECT_EQ(reply, garbage);
    }
    ASSERT_EQ(peer.Received().size(), 1u) << mode;
    EXPECT_EQ(peer.Received()[0].frame, frame) << mode;
  }
}

TEST(TcpUploaderTest, ResolvesHostNames) {
  ReportPeer peer;
  peer.Start();
  std::string reply;
  EXPECT_TRUE(TcpUploader().Send("localhost", peer.port(), Frame(), &reply, true));
  EXPECT_EQ(ResultOf(reply), 0);
}

// The frame still reaches the peer, which never answers, so Send fails and leaves the reply empty.
TEST(TcpUploaderTest, HeldConnectionFailsAfterTheReceiveTimeOut) {
  ReportPeer peer;
  peer.Start();
  peer.SetMode(ReportPeerMode::kHold);
  std::string reply;
  // While the manager stops the receive time-out is 0.5 s.
  EXPECT_FALSE(TcpUploader().Send("127.0.0.1", peer.port(), Frame(), &reply, false));
  EXPECT_EQ(reply, "");
  EXPECT_EQ(peer.Received().size(), 1u);
}

TEST(TcpUploaderTest, ReplyIsCappedInTotalTimeAndSize) {
  {
    // Every piece comes within the receive time-out, but the whole reply takes too long.
    ReportPeer peer;
    peer.Start();
    peer.SetMode(ReportPeerMode::kTrickle);
    std::string reply;
    // With these limits the trickled reply cannot finish, so what was read stays shorter than the
    // full verdict frame.
    EXPECT_FALSE(TcpUploader::SendWith("127.0.0.1", peer.port(), Frame(), &reply,
                                       {milliseconds(3000), milliseconds(3000), milliseconds(100)}));
    EXPECT_LT(reply.size(), testsupport::EncodeVerdictFrame(0, SessionKey().key).size());
  }
  {
    // The server sends 1000 bytes beyond kMaxReplySize; Send fails and keeps the reply near the
    // cap rather than reading all of it.
    OversizedReplyServer server(kMaxReplySize + 1000);
    std::string reply;
    EXPECT_FALSE(TcpUploader().Send("127.0.0.1", server.port(), Frame(), &reply, true));
    EXPECT_LE(reply.size(), kMaxReplySize + 512);
  }
}

// The refused case targets ClosedPort rather than the peer, and 70000 does not fit a 16-bit port,
// so a peer with zero connections shows that no case sent anything.
TEST(TcpUploaderTest, FailsWithoutSendingWhenThereIsNothingOrNowhereToSend) {
  ReportPeer peer;
  peer.Start();
  const ClosedPort closed;
  const struct {
    const char* what;
    std::string host;
    int port;
    std::string content;
  } cases[] = {
      {"empty content", "127.0.0.1", peer.port(), ""},
      {"refused port", "127.0.0.1", closed.port(), Frame()},
      {"host that does not resolve", "", peer.port(), Frame()},
      {"port out of range", "127.0.0.1", 70000, Frame()},
  };
  for (const auto& c : cases) {
    std::string reply;
    EXPECT_FALSE(TcpUploader().Send(c.host, c.port, c.content, &reply, true)) << c.what;
    EXPECT_EQ(reply, "") << c.what;
  }
  EXPECT_EQ(peer.MaxConcurrentConnections(), 0u);  // nothing reached the peer
}

// Fails with a peer that is listening and never connects to it.
TEST(HttpUploaderTest, AlwaysFails) {
  ReportPeer peer;
  peer.Start();
  std::string reply;
  EXPECT_FALSE(HttpUploader().Send("127.0.0.1", peer.port(), Frame(), &reply, true));
  EXPECT_EQ(peer.MaxConcurrentConnections(), 0u);
}

}  // namespace
}  // namespace Tolvex
