#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ipc/ipc_handler.h"
#include "ipc/ipc_manager.h"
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

// Registers a handler for `msg_id` that counts its packets.
std::shared_ptr<Counter> CountPackets(int msg_id) {
  auto counter = std::make_shared<Counter>();
  EXPECT_TRUE(Bus().msg_handlers().Register(msg_id, [counter](std::shared_ptr<ipc::IpcPacket>) {
    counter->Add();
    return true;
  }));
  return counter;
}

// A peer on the bus as the store client (client type 10001), which sends only while its bus
// runs, and can also write raw texts into this process's channel (slot "raw").
std::unique_ptr<testsupport::BusPeer> Sender() {
  auto peer = std::make_unique<testsupport::BusPeer>();
  EXPECT_EQ(peer->Ask("bus-init 10001"), "ok");
  EXPECT_EQ(peer->Ask(fmt::format("channel raw Installer {} sender", OwnNamespace())), "ok");
  return peer;
}

std::string SendFromPeer(testsupport::BusPeer& peer, int msg_id, const std::string& data) {
  return peer.Ask(fmt::format("bus-send 10008 {} 0 {} {}", msg_id, OwnNamespace(), data));
}

TEST_F(BusTest, RegisteredHandlerRunsAndOtherPacketsAreDropped) {
  auto packets = std::make_shared<std::vector<json>>();
  auto mutex = std::make_shared<std::mutex>();
  auto handled = std::make_shared<Counter>();
  ASSERT_TRUE(Bus().msg_handlers().Register(1001, [=](std::shared_ptr<ipc::IpcPacket> packet) {
    std::lock_guard lock(*mutex);
    packets->push_back(packet->data);
    handled->Add();
    return true;
  }));

  auto peer = Sender();
  const std::string pid = std::to_string(getpid());
  // Each of these must be dropped: not for this client type or process, unreadable, junk.
  const std::string dropped[] = {
      R"({"from":1,"to":10001,"msg_id":1001,"data":"other type"})",
      R"({"from":1,"to":10008,"msg_id":1001,"data":"other pid","to_process_id":1})",
      R"({"from":1,"to":10008,"msg_id":1001,"data":"own pid","from_process_id":)" + pid + "}",
      R"({"from":1,"to":10008,"msg_id":1e20,"data":"range"})",
      R"({"from":1,"to":10008,"msg_id":1001})",
      R"({"from":1,"to":10008,"msg_id":1002,"data":"unregistered"})",
      R"({"from":1,"to":10008,"msg_id":1001,"data":"cut)",
      "[1001]",
      "\xff\xfe\x01",
  };
  for (const std::string& text : dropped) EXPECT_EQ(peer->Ask("send-text raw " + text), "true");
  EXPECT_EQ(peer->Ask("send raw 300 7 1 0"), "true");    // pattern bytes without any NUL
  EXPECT_EQ(peer->Ask("send raw 40000 7 2 0"), "true");  // a long message in chunks

  // Handled: addressed to this process, sent by it with handle_self_ipc, and a plain one.
  EXPECT_EQ(peer->Ask("send-text raw "
                      R"({"from":1,"to":10008,"msg_id":1001,"data":"pid",)"
                      R"("to_process_id":)" +
                      pid + "}"),
            "true");
  EXPECT_EQ(peer->Ask("send-text raw "
                      R"({"from":1,"to":10008,"msg_id":1001,"data":"self",)"
                      R"("handle_self_ipc":true,"from_process_id":)" +
                      pid + "}"),
            "true");
  EXPECT_EQ(SendFromPeer(*peer, 1001, R"("plain")"), "true");

  ASSERT_TRUE(handled->WaitFor(3));
  ASSERT_TRUE(Bus().msg_handlers().WaitIdle(std::chrono::minutes(1)));
  std::lock_guard lock(*mutex);
  std::vector<json> expected = {"pid", "self", "plain"};
  std::sort(packets->begin(), packets->end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*packets, expected);
}

TEST_F(BusTest, SecondRegistrationIsRefusedAndTheFirstKeepsRunning) {
  auto first = CountPackets(1101);
  auto second = std::make_shared<Counter>();
  EXPECT_FALSE(Bus().msg_handlers().Register(1101, [second](std::shared_ptr<ipc::IpcPacket>) {
    second->Add();
    return true;
  }));
  auto peer = Sender();
  EXPECT_EQ(SendFromPeer(*peer, 1101, "1"), "true");
  EXPECT_EQ(SendFromPeer(*peer, 1101, "2"), "true");
  ASSERT_TRUE(first->WaitFor(2));
  ASSERT_TRUE(Bus().msg_handlers().WaitIdle(std::chrono::minutes(1)));
  EXPECT_EQ(second->value(), 0u);
}

TEST_F(BusTest, HandlersOfTheSameIdRunAtTheSameTime) {
  // Each handler waits until both run: serialised handlers would never meet.
  auto arrived = std::make_shared<Counter>();
  auto met = std::make_shared<Counter>();
  ASSERT_TRUE(Bus().msg_handlers().Register(1201, [=](std::shared_ptr<ipc::IpcPacket>) {
    arrived->Add();
    if (arrived->WaitFor(2)) met->Add();
    return true;
  }));
  auto peer = Sender();
  EXPECT_EQ(SendFromPeer(*peer, 1201, "1"), "true");
  EXPECT_EQ(SendFromPeer(*peer, 1201, "2"), "true");
  // Sent is not yet received: wait for both handlers to meet before waiting for them to end.
  ASSERT_TRUE(met->WaitFor(2));
  ASSERT_TRUE(Bus().msg_handlers().WaitIdle(std::chrono::minutes(2)));
  EXPECT_EQ(met->value(), 2u);
}

TEST_F(BusTest, HandlerThreadsAreBoundedAndThrowingHandlersFreeTheirPlace) {
  constexpr uint64_t kPackets = ipc::kMaxHandlerThreads + 4;
  std::atomic<size_t> running = 0;
  std::atomic<size_t> most = 0;
  auto started = std::make_shared<Counter>();
  auto gate = std::make_shared<Counter>();
  ASSERT_TRUE(
      Bus().msg_handlers().Register(1301, [&, started, gate](std::shared_ptr<ipc::IpcPacket>) {
        const size_t now = ++running;
        size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        started->Add();
        gate->WaitFor(1);
        --running;
        throw std::runtime_error("handler failure");
        return true;
      }));
  auto peer = Sender();
  for (uint64_t i = 0; i < kPackets; ++i) EXPECT_EQ(SendFromPeer(*peer, 1301, "0"), "true");
  ASSERT_TRUE(started->WaitFor(ipc::kMaxHandlerThreads));
  gate->Add();
  ASSERT_TRUE(started->WaitFor(kPackets));
  ASSERT_TRUE(Bus().msg_handlers().WaitIdle(std::chrono::minutes(1)));
  EXPECT_LE(most.load(), ipc::kMaxHandlerThreads);
  EXPECT_EQ(started->value(), kPackets);
}

TEST_F(BusTest, AfterStopNothingIsHandledAndTheLoopEnds) {
  auto handled = CountPackets(1401);
  auto peer = Sender();
  Bus().Stop();
  // The receiver still listens until it is removed, so the packet arrives but is not handled.
  EXPECT_EQ(SendFromPeer(*peer, 1401, "1"), "true");
  const auto start = std::chrono::steady_clock::now();
  Bus().ResetReceiver(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(Bus().msg_handlers().WaitIdle(std::chrono::minutes(1)));
  EXPECT_EQ(handled->value(), 0u);
  EXPECT_FALSE(ipc::SendPacket(
      std::make_shared<ipc::IpcPacket>(ipc::ClientType::kInstaller, 1401, nullptr, true), true));
}

TEST_F(BusTest, InitAgainReplacesTheRunningReceiver) {
  auto handled = CountPackets(1501);
  Bus().Init(ipc::ClientType::kInstaller);
  auto peer = Sender();
  EXPECT_EQ(SendFromPeer(*peer, 1501, "1"), "true");
  ASSERT_TRUE(handled->WaitFor(1));
}

TEST(BusReceiverTest, ReceiverWithoutAPlaceBacksOffAndConnectsOnceOneIsFree) {
  // Every receiver place of the channel is taken, so the bus's own connect fails.
  const bool global = utils::IsProcessElevated();
  auto taken = std::make_unique<ipc::shm_channel[]>(32);
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(taken[i].connect("Installer", global, ipc::shm_channel::receiver));
  }
  auto handled = CountPackets(1601);
  const auto wall_start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  Bus().Init(ipc::ClientType::kInstaller);

  auto peer = Sender();
  taken[0].destroy();
  // The bus connects again after its back-off; until it has, the peer's packets reach only the
  // other receivers.
  const auto deadline = wall_start + std::chrono::minutes(1);
  while (!handled->WaitFor(1, std::chrono::milliseconds(200)) &&
         std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(SendFromPeer(*peer, 1601, "1"), "true");
  }
  EXPECT_GE(handled->value(), 1u);
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  // A loop that spun on its failing receive would use a whole processor.
  EXPECT_LT(cpu, 0.5 * wall.count() + 0.2);

  Bus().Stop();
  Bus().ResetReceiver(nullptr);
  ASSERT_TRUE(Bus().msg_handlers().WaitIdle(std::chrono::minutes(1)));
}

// What a process keeps on the bus for its whole life (the receiver of its never-destroyed bus,
// the connection-id counter, the chunk pools) goes when it ends normally, with the rest.
TEST(BusLifetime, APeerEndingNormallyLeavesNoObjects) {
  const std::set<std::string> before = testsupport::NamedObjects();
  testsupport::BusPeer peer;
  const std::string space = OwnNamespace();
  ASSERT_TRUE(testsupport::AskAll(peer, {{"bus-init 10001", "ok"},
                                         {"channel in Lifetime " + space + " receiver", "ok"},
                                         {"channel out Lifetime " + space + " sender", "ok"},
                                         {"send out 5000 1 1 0", "true"}}));
  // The bus's channel and this one (a ring, a counter and three waiters of four objects each),
  // the connection-id counter and the pool of the long message.
  EXPECT_GE(testsupport::NamedObjects().size(), before.size() + 2 * 14 + 2);
  EXPECT_EQ(peer.Finish(), 0);
  EXPECT_EQ(testsupport::NamedObjects(), before);
}

}  // namespace
