// The bus under hostile or broken peers: objects written or shrunk by someone outside the protocol
// while traffic flows, packets nested too deep, and peers of two users whose connection ids come
// from different counters.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ipc/names.h"
#include "platform/named/names.h"
#include "tests/ipc/bus_test_support.h"
#include "tests/support/bus_peer_client.h"
#include "utils/elevation.h"

namespace {

namespace names = ipc::names;
using ipctest::Bus;
using ipctest::BusTest;
using ipctest::Counter;
using ipctest::OwnNamespace;
using testsupport::AskAll;
using testsupport::BusPeer;

// The file that stands for a named object.
std::string FileOf(const std::string& object) {
  return platform::named::ObjectPath(object).value().string();
}

enum class Damage { kRandom, kAllOnes, kHugeCount, kShrink };

const char* ToString(Damage damage) {
  switch (damage) {
    case Damage::kRandom: return "random bytes";
    case Damage::kAllOnes: return "0xFF";
    case Damage::kHugeCount: return "huge count";
    case Damage::kShrink: return "shrunk to 0";
  }
  return "?";
}

// Writes into (or shrinks) the object's file as any local user could.
void Spoil(const std::string& file, Damage damage, size_t count_offset) {
  const int fd = open(file.c_str(), O_RDWR | O_NOFOLLOW);
  ASSERT_GE(fd, 0) << file;
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  std::string bytes(static_cast<size_t>(st.st_size), '\xff');
  switch (damage) {
    case Damage::kShrink: ASSERT_EQ(ftruncate(fd, 0), 0); break;
    case Damage::kRandom: {
      std::mt19937 random(static_cast<uint32_t>(st.st_size));
      for (char& byte : bytes) byte = static_cast<char>(random());
      [[fallthrough]];
    }
    case Damage::kAllOnes:
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
      break;
    case Damage::kHugeCount: {
      const uint32_t huge = 0x7FFFFF00;
      ASSERT_EQ(pwrite(fd, &huge, sizeof huge, static_cast<off_t>(count_offset)), 4);
      break;
    }
  }
  close(fd);
}

// One kind of object of the channel `channel` (Local namespace): its file and the offset of the
// count that a "huge count" damages.
struct ObjectKind {
  const char* what;
  std::function<std::string(const std::string& channel)> object;
  size_t count_offset;
};

std::string RegionOf(const std::string& region, bool global = false) {
  return names::system_name(region, global);
}

const ObjectKind kKinds[] = {
    // The write cursor: pushed far ahead.
    {"ring", [](const std::string& c) { return RegionOf(names::ring(c)); }, 64},
    {"message counter", [](const std::string& c) { return RegionOf(names::message_counter(c)); }, 0},
    {"sleeper count",
     [](const std::string& c) {
       return RegionOf(names::condition_count(names::waiter_condition(names::read_waiter(c))));
     },
     0},
    // Messages of 3000 bytes travel in chunks of this pool; the holders of chunk 0.
    {"chunk pool", [](const std::string&) { return RegionOf(names::chunk_pool(3072), true); }, 40},
    // The lock word of the pthread mutex behind the magic.
    {"waiter mutex",
     [](const std::string& c) { return names::waiter_lock(names::read_waiter(c)); }, 8},
    // The count of the sem_t behind magic, maximum and the release lock.
    {"waiter semaphore",
     [](const std::string& c) {
       return names::condition_semaphore(names::waiter_condition(names::read_waiter(c)));
     },
     48},
};

// Traffic from one peer to another on a Local channel; each object kind is damaged in each way
// while the sender is under way. No process may die, every call returns (each receive within its
// 300 ms, each send at once), and messages flow again afterwards: through the same receiving
// handle, from a sender that opens the channel anew as the bus does for every packet.
TEST(HostileObjects, TrafficSurvivesDamagedObjects) {
  int round = 0;
  for (const ObjectKind& kind : kKinds) {
    for (Damage damage : {Damage::kRandom, Damage::kAllOnes, Damage::kHugeCount, Damage::kShrink}) {
      SCOPED_TRACE(fmt::format("{}: {}", kind.what, ToString(damage)));
      const std::string channel = fmt::format("hostile{}", round++);
      BusPeer receiver;
      BusPeer sender;
      ASSERT_TRUE(AskAll(receiver, {{fmt::format("channel r {} local receiver", channel), "ok"},
                                    {"async rx recv-seq r 1000000 300 3", "started"}}));
      ASSERT_TRUE(AskAll(sender, {{fmt::format("channel s {} local sender", channel), "ok"},
                                  {"pause-at sent 100", "ok"},
                                  {"async tx send-seq s 1 0 400 0 12,100,3000", "started"},
                                  {"await-pause sent", "paused"}}));
      Spoil(FileOf(kind.object(channel)), damage, kind.count_offset);
      ASSERT_EQ(sender.Ask("resume sent"), "ok");
      EXPECT_EQ(sender.Ask("await tx").rfind("sent ", 0), 0u);
      EXPECT_EQ(receiver.Ask("await rx").rfind("got ", 0), 0u);

      // Traffic resumes: the receiver waits for 5 messages while fresh handles send batches (the
      // receiver may need a moment to notice that it must connect again; the bound is generous).
      ASSERT_EQ(receiver.Ask("async rx2 recv-seq r 5 300 1000"), "started");
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (int batch = 0; receiver.Ask("state rx2") != "done" &&
                          std::chrono::steady_clock::now() < give_up;
           ++batch) {
        ASSERT_EQ(sender.Ask(fmt::format("channel s {} local sender", channel)), "ok");
        sender.Ask(fmt::format("send-seq s 2 {} 5 0 12,100,3000", batch * 5));
      }
      const std::string got = receiver.Ask("await rx2");
      EXPECT_EQ(got.rfind("got 5 ", 0), 0u) << got;
      EXPECT_EQ(receiver.Finish(), 0);
      EXPECT_EQ(sender.Finish(), 0);
    }
  }
}

// A packet whose data nests arrays 100,000 deep (directly, and as a query's data) is dropped
// without building it; the listener handles the next packet.
TEST_F(BusTest, PacketsNestedTooDeepAreDroppedAndTheListenerGoesOn) {
  auto handled = std::make_shared<Counter>();
  ASSERT_TRUE(Bus().msg_handlers().Register(3001, [handled](std::shared_ptr<ipc::IpcPacket>) {
    handled->Add();
    return true;
  }));
  auto answered = std::make_shared<Counter>();
  ASSERT_TRUE(Bus().query_responders().Register(3002, [answered](const nlohmann::json&) {
    answered->Add();
    return nlohmann::json("answer");
  }));
  BusPeer peer;
  ASSERT_EQ(peer.Ask("bus-init 10001"), "ok");
  ASSERT_EQ(peer.Ask(fmt::format("channel raw Installer {} sender", OwnNamespace())), "ok");
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string packets[] = {
      R"({"from":10001,"to":10008,"msg_id":3001,"data":)" + deep + "}",
      R"({"from":10001,"to":10008,"msg_id":9999,"response_channel":"deep-query","data":{"query_id":3002,"data":)" +
          deep + "}}",
  };
  for (const std::string& packet : packets) EXPECT_EQ(peer.Ask("send-text raw " + packet), "true");
  // Just deep enough is still handled.
  const std::string limit = std::string(63, '[') + std::string(63, ']');
  EXPECT_EQ(peer.Ask("send-text raw " + std::string(R"({"from":10001,"to":10008,"msg_id":3001,"data":)") +
                     limit + "}"),
            "true");
  EXPECT_EQ(peer.Ask(fmt::format("bus-send 10008 3001 0 {} 1", OwnNamespace())), "true");
  ASSERT_TRUE(handled->WaitFor(2));
  EXPECT_EQ(peer.Ask(fmt::format("bus-query 10008 3002 5000 {} 1", OwnNamespace())), R"("answer")");
  EXPECT_EQ(answered->value(), 1u);
  EXPECT_EQ(handled->value(), 2u);
}

// An elevated listener (root for a desktop user, so SUDO_UID is set) and a querier of that user:
// their connection ids come from the counters of two namespaces, both counting from 0. The very
// first query is answered.
TEST(TwoUsers, FirstQueryOfANormalProcessToAnElevatedListenerIsAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener and a querier as two users";
  const std::string user = "65534";  // nobody
  BusPeer listener({"/usr/bin/env", "SUDO_UID=" + user, "SUDO_GID=" + user});
  BusPeer querier({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"});
  ASSERT_TRUE(AskAll(listener, {{"bus-init 10011", "ok"}, {R"(bus-respond 50001 {"stopped":true})", "ok"}}));
  // The querier is not elevated: it listens for the answer in its Local namespace, and sends to
  // the elevated listener's channel in the Global one.
  ASSERT_EQ(querier.Ask("bus-init 10008"), "ok");
  EXPECT_EQ(querier.Ask("bus-query 10011 50001 5000 global null"), R"({"stopped":true})");
  EXPECT_EQ(querier.Ask("bus-query 10011 50001 5000 global null"), R"({"stopped":true})");
}

}  // namespace
