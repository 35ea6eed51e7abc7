#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "ipc/ipc_manager.h"
#include "ipc/ipc_query.h"
#include "tests/ipc/bus_test_support.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/named_objects.h"
#include "utils/elevation.h"

namespace {

using ipctest::Bus;
using ipctest::BusTest;
using ipctest::Counter;
using ipctest::OwnNamespace;
using nlohmann::json;

// A peer on the bus as the download-only installer (client type 10011).
std::unique_ptr<testsupport::BusPeer> Downloader() {
  auto peer = std::make_unique<testsupport::BusPeer>();
  EXPECT_EQ(peer->Ask("bus-init 10011"), "ok");
  return peer;
}

json Ask(ipc::ClientType to, int id, const json& data, uint64_t timeout_ms) {
  return ipc::IpcQuerier::QueryRaw(to, id, data, timeout_ms, utils::IsProcessElevated());
}

TEST_F(BusTest, QueriesAreAnsweredAcrossProcesses) {
  auto peer = Downloader();
  ASSERT_EQ(peer->Ask(R"(bus-respond 50001 {"stopped":true,"名":"值"})"), "ok");
  EXPECT_EQ(peer->Ask("bus-respond 50001 null"), "refused");

  EXPECT_EQ(Ask(ipc::ClientType::kInstallerDownloader, 50001, {{"channel_id", 7}}, 5000),
            json::parse(R"({"stopped":true,"名":"值"})"));
  std::future<std::optional<json>> typed = ipc::IpcQuerier::Query<json, json>(
      ipc::ClientType::kInstallerDownloader, ipc::QueryId::kStopDownload, json(nullptr), 5000,
      utils::IsProcessElevated());
  EXPECT_EQ(typed.get(), std::optional<json>(json::parse(R"({"stopped":true,"名":"值"})")));

  // The other way: the peer asks this process, whose responder gets the query's data.
  ASSERT_TRUE(Bus().query_responders().Register(2001, [](const json& data) {
    return json{{"echo", data}};
  }));
  EXPECT_EQ(peer->Ask(fmt::format(R"(bus-query 10008 2001 5000 {} {{"x":1}})", OwnNamespace())),
            R"({"echo":{"x":1}})");
}

TEST_F(BusTest, UnansweredQueriesReturnNull) {
  auto peer = Downloader();
  // Nobody listens for this client type: null at once.
  EXPECT_EQ(Ask(ipc::ClientType::kNetbar, 50001, nullptr, 60'000), json());
  // Listened to, but no responder for the id: null after the time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(ipc::ClientType::kInstallerDownloader, 2101, nullptr, 100), json());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // A typed query without an answer gives null as its answer; a failure gives nothing.
  auto typed = [](auto answer) {
    return ipc::IpcQuerier::Query<decltype(answer), json>(ipc::ClientType::kInstallerDownloader,
                                                          static_cast<ipc::QueryId>(2101), json(),
                                                          100, utils::IsProcessElevated())
        .get();
  };
  EXPECT_EQ(typed(json()), std::optional<json>(json()));
  EXPECT_EQ(typed(0), std::nullopt);
}

TEST_F(BusTest, HostileResponseChannelsCreateNothing) {
  auto answered = std::make_shared<Counter>();
  ASSERT_TRUE(Bus().query_responders().Register(2201, [answered](const json&) {
    answered->Add();
    return json("answer");
  }));
  auto peer = Downloader();
  ASSERT_EQ(peer->Ask(fmt::format("channel raw Installer {} sender", OwnNamespace())), "ok");
  const std::string query = fmt::format("bus-query 10008 2201 5000 {} null", OwnNamespace());
  // A first query opens what the channel layer keeps for the process (the chunk pools).
  ASSERT_EQ(peer->Ask(query), R"("answer")");
  ASSERT_TRUE(Bus().query_responders().WaitIdle(std::chrono::minutes(1)));
  const std::set<std::string> before = testsupport::NamedObjects();

  const std::string hostile[] = {
      "..",
      "../../dev/shm/x",
      "a\\b",
      "Global\\x",
      "Local\\..\\x",
      std::string(250, 'x'),
      std::string("a\0b", 3),
      "a\nb",
      std::string(100, '\xe5'),
  };
  for (const std::string& name : hostile) {
    const json packet = {{"from", 10011},
                         {"to", 10008},
                         {"msg_id", 9999},
                         {"data", ipc::MakeQueryData(2201, nullptr)},
                         {"response_channel", name}};
    const std::string text = packet.dump(-1, ' ', false, json::error_handler_t::replace);
    ASSERT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(peer->Ask("send-text raw " + text), "true") << name;
  }
  // Queries are taken in order, so once this one is answered every hostile one was dropped.
  EXPECT_EQ(peer->Ask(query), R"("answer")");
  ASSERT_TRUE(Bus().query_responders().WaitIdle(std::chrono::minutes(1)));
  EXPECT_EQ(answered->value(), 2u);
  EXPECT_EQ(testsupport::NamedObjects(), before);
}

TEST_F(BusTest, QueriesLeaveNoObjectsBehind) {
  auto peer = Downloader();
  ASSERT_EQ(peer->Ask("bus-respond 2301 1"), "ok");
  ASSERT_EQ(Ask(ipc::ClientType::kInstallerDownloader, 2301, nullptr, 5000), json(1));
  ASSERT_EQ(peer->Ask("bus-idle"), "idle");
  const std::set<std::string> before = testsupport::NamedObjects();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(Ask(ipc::ClientType::kInstallerDownloader, 2301, i, 5000), json(1)) << i;
  }
  ASSERT_EQ(peer->Ask("bus-idle"), "idle");
  EXPECT_EQ(testsupport::NamedObjects(), before);
}

}  // namespace
