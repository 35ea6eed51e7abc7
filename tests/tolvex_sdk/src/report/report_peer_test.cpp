/*
 * Drives the test reporting peer over real loopback TCP. Each exchange builds a request with
 * BuildPackage, writes it on a blocking socket, half-closes, and reads until the peer closes. The
 * peer keeps what it decoded from every connection, and the tests compare that with what was sent.
 * They also check the reply through DecodeSocketResponse and DecodeResponsePackage. SetMode
 * chooses how the peer answers, and kHold keeps connections open so several can be alive at once.
 * A kBound receive timeout turns a hang into a thrown error.
 */
#include "tests/support/report_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tolvex_sdk/src/report/package.h"
#include "tolvex_sdk/src/report/session_key.h"

// Requests built by the package pipeline travel over TCP to the reporting peer, which decodes
// them completely; the replies come back through the pipeline's reply decoder. (The test key and
// the app key are set up by the environment in package_test.cpp.)
namespace Tolvex {
namespace {

using testsupport::ReportPeer;
using testsupport::ReportPeerMode;

constexpr std::chrono::seconds kBound{30};  // generous: only a hang would reach it

// Owns one blocking loopback TCP socket to the peer: the constructor throws on any setup failure,
// and the destructor closes the descriptor.
class Connection {
 public:
  explicit Connection(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // With SO_RCVTIMEO, recv fails with an error after 30 seconds of silence, and ReadToEnd turns
    // that into a throw.
    const timeval timeout{kBound.count(), 0};
    // If socket itself failed, fd_ is negative and the short-circuit skips both setsockopt and
    // connect before throwing.
    if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the report peer");
    }
  }
  ~Connection() { close(fd_); }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // send may write only part of the buffer, so the loop advances by n; MSG_NOSIGNAL makes a
      // peer that closed early give an error return instead of SIGPIPE.
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Half-closing gives the peer end-of-file after the request while the read side stays open for
    // its reply.
    shutdown(fd_, SHUT_WR);
  }

  // Everything until the peer closes; throws when the bound passes first.
  std::string ReadToEnd() {
    std::string reply;
    char buffer[512];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // recv returning 0 means the peer closed, so the bytes gathered are the whole reply; an
      // empty string means the peer answered nothing.
      if (n == 0) return reply;
      if (n < 0) throw std::runtime_error("no end of the reply within the bound");
      reply.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

// One complete request and reply on a fresh connection; the socket closes when connection leaves
// scope.
std::string Exchange(uint16_t port, std::string_view request) {
  Connection connection(port);
  connection.Send(request);
  return connection.ReadToEnd();
}

// The event code is always "peer_event"; a refused build throws, so the test fails loudly instead
// of sending an empty frame.
std::string Package(const std::map<std::string, std::string>& params) {
  std::string frame;
  if (!BuildPackage("peer_event", params, frame)) throw std::runtime_error("no package");
  return frame;
}

// nullopt when the reply body does not decode to a response package, as for empty or garbage
// replies.
std::optional<int32_t> ResultOf(const std::string& reply) {
  const auto response = DecodeResponsePackage(DecodeSocketResponse(reply).body);
  if (!response) return std::nullopt;
  return response->result;
}

TEST(ReportPeerTest, RecoversEveryParameterAndAnswersInEachMode) {
  // Values chosen to need escaping: separators, line breaks, multibyte UTF-8 and an empty value.
  const std::map<std::string, std::string> params = {
      {"msg", "a=b&c|d+e"}, {"multi", "one\ntwo\r"}, {"utf8", "\xE4\xB8\xAD\xE6\x96\x87"}, {"empty", ""}};
  // The params the peer should decode, in key order. The separators in msg come back
  // percent-encoded, and CR and LF in multi become spaces. UTF-8 and the empty value pass
  // unchanged.
  const testsupport::ReportEntries sent = {
      {"empty", ""}, {"msg", "a%3Db%26c%7Cd%2Be"}, {"multi", "one two "}, {"utf8", "\xE4\xB8\xAD\xE6\x96\x87"}};
  const struct {
    ReportPeerMode mode;
    std::optional<int32_t> result;  // of the reply; nullopt: none could be decoded
    bool empty_reply;
  } cases[] = {
      {ReportPeerMode::kAccept, 0, false},          {ReportPeerMode::kReject, -1, false},
      {ReportPeerMode::kEmpty, std::nullopt, true}, {ReportPeerMode::kGarbage, std::nullopt, false},
      {ReportPeerMode::kTrickle, 0, false},
  };
  // A fresh peer per mode keeps Received() to exactly this one exchange.
  for (const auto& c : cases) {
    const auto mode = static_cast<int>(c.mode);
    ReportPeer peer;
    peer.Start();
    peer.SetMode(c.mode);
    const std::string request = Package(params);
    const std::string reply = Exchange(peer.port(), request);
    EXPECT_EQ(reply.empty(), c.empty_reply) << mode;
    EXPECT_EQ(ResultOf(reply), c.result) << mode;

    // Whatever the reply mode, the peer must have decoded the request in full. The raw frame,
    // event code, parameters and session key must all match what the pipeline used.
    const auto received = peer.Received();
    ASSERT_EQ(received.size(), 1u) << mode;
    EXPECT_EQ(received[0].error, "") << mode;
    EXPECT_EQ(received[0].frame, request) << mode;
    EXPECT_EQ(received[0].event_code, "peer_event") << mode;
    EXPECT_EQ(received[0].params, sent) << mode;
    EXPECT_EQ(received[0].session_key, SessionKey().key) << mode;
  }
}

TEST(ReportPeerTest, HeldConnectionEndsWhenThePeerStops) {
  ReportPeer peer;
  peer.Start();
  peer.SetMode(ReportPeerMode::kHold);
  // The connection is used directly rather than through Exchange, because reading to the end would
  // block while the peer holds it.
  Connection connection(peer.port());
  connection.Send(Package({{"k", "v"}}));
  // Waiting until the request is recorded makes Stop come after the frame arrived, so only Stop
  // ends the connection.
  ASSERT_TRUE(peer.WaitForReceived(1, kBound));
  peer.Stop();
  // Stop closes the held connection without a reply, so ReadToEnd sees end of stream rather than
  // timing out.
  EXPECT_EQ(connection.ReadToEnd(), "");
  EXPECT_EQ(peer.Received().size(), 1u);
}

TEST(ReportPeerTest, RecordsAFrameCutShortWithAnError) {
  ReportPeer peer;
  peer.Start();
  const std::string request = Package({{"k", "v"}});
  // Ten bytes of a frame and then a half-close: the peer records the partial frame with an error
  // and replies nothing.
  EXPECT_EQ(Exchange(peer.port(), request.substr(0, 10)), "");
  EXPECT_EQ(Exchange(peer.port(), ""), "");  // nothing sent: nothing recorded
  const auto received = peer.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].frame, request.substr(0, 10));
  EXPECT_NE(received[0].error, "");
}

TEST(ReportPeerTest, ServesConcurrentConnections) {
  ReportPeer peer;
  peer.Start();
  std::vector<std::thread> clients;
  std::vector<std::optional<int32_t>> results(6);
  for (size_t i = 0; i < results.size(); ++i) {
    // Each thread writes only its own slot of results, which was sized up front so it never
    // reallocates while the threads run.
    clients.emplace_back([&, i] { results[i] = ResultOf(Exchange(peer.port(), Package({{"n", std::to_string(i)}}))); });
  }
  for (std::thread& client : clients) client.join();
  for (const auto& result : results) EXPECT_EQ(result, 0);
  EXPECT_TRUE(peer.WaitForReceived(results.size(), kBound));
  for (const auto& report : peer.Received()) EXPECT_EQ(report.error, "");
}

TEST(ReportPeerTest, CountsConnectionsOpenAtTheSameTime) {
  ReportPeer peer;
  peer.Start();
  // No connection has been made yet, so the maximum starts at zero.
  EXPECT_EQ(peer.MaxConcurrentConnections(), 0u);
  EXPECT_EQ(ResultOf(Exchange(peer.port(), Package({{"k", "v"}}))), 0);
  EXPECT_EQ(peer.MaxConcurrentConnections(), 1u);

  peer.SetMode(ReportPeerMode::kHold);
  {
    std::vector<std::unique_ptr<Connection>> held;
    // Three connections held open at once, each sending a frame; with the earlier exchange that
    // makes four records to wait for.
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<Connection>(peer.port()));
      held.back()->Send(Package({{"n", std::to_string(i)}}));
    }
    ASSERT_TRUE(peer.WaitForReceived(4, kBound));
    EXPECT_EQ(peer.MaxConcurrentConnections(), 3u);
    // The check after the reset shows it restarts from the number still open, three here, not from
    // zero.
    peer.ResetMaxConcurrentConnections();
    EXPECT_EQ(peer.MaxConcurrentConnections(), 3u);  // all three are still open
  }
  // Leaving the scope closed the client sockets and Stop ends the peer's side, so a reset now
  // gives zero.
  peer.Stop();
  peer.ResetMaxConcurrentConnections();
  EXPECT_EQ(peer.MaxConcurrentConnections(), 0u);
}

}  // namespace
}  // namespace Tolvex
