// The message bus across processes on a machine whose processors are all busy: a send that says
// true has put its packet where the live receiver gets it, in order, also when a writer is
// stopped in the middle of a send for longer than any claim of a ring slot is waited for.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ipc/names.h"
#include "ipc/spin_lock.h"
#include "tests/support/bus_message.h"
#include "tests/support/bus_peer_client.h"

namespace {

using testsupport::AskAll;
using testsupport::BusPeer;
using testsupport::ParseSeqRanges;
using testsupport::SeqRanges;

// Longer than a claim of a ring slot is waited for before it is given up.
constexpr auto kStall = ipc::spin_lock::takeover_after + std::chrono::seconds(1);

// Threads that keep every processor busy while the object lives.
class BusyProcessors {
 public:
  BusyProcessors() {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyProcessors() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// What a peer's "send-packets ... FROM COUNT" answered: the numbers whose send said true.
std::vector<int64_t> TrueSends(const std::string& answer, int64_t from, int64_t count) {
  const std::string failed_at = " failed ";
  const size_t at = answer.find(failed_at);
  EXPECT_TRUE(answer.rfind("sent ", 0) == 0 && at != std::string::npos) << answer;
  std::vector<int64_t> failed =
      at == std::string::npos ? std::vector<int64_t>{} : ParseSeqRanges(answer.substr(at + failed_at.size()));
  std::vector<int64_t> sent;
  for (int64_t seq = from; seq < from + count; ++seq) {
    if (std::find(failed.begin(), failed.end(), seq) == failed.end()) sent.push_back(seq);
  }
  return sent;
}

// The numbers of `heard` from `from` to from + count - 1, in the order they were heard.
std::vector<int64_t> HeardOf(const std::vector<int64_t>& heard, int64_t from, int64_t count) {
  std::vector<int64_t> of;
  std::copy_if(heard.begin(), heard.end(), std::back_inserter(of),
               [&](int64_t seq) { return seq >= from && seq < from + count; });
  return of;
}

// A peer that sends packets to the installer (client type 10008) as the bus does, from one
// channel handle (the bus opens one per packet, which only makes each send slower).
void StartSender(BusPeer& peer, int64_t from, int64_t count) {
  ASSERT_TRUE(AskAll(peer, {{"channel out Installer local sender", "ok"},
                            {fmt::format("async t send-packets out 10008 50002 {} {}", from, count),
                             "started"}}));
}

// Two senders of control-sized packets and one receiver, all in processes of their own. One
// sender is stopped in the middle of its run for longer than a claim is waited for, then goes
// on. Every send that said true arrives, once and in the order of its sender.
TEST(BusStress, EveryTrueSendArrivesInOrderWhileASenderStalls) {
  constexpr int64_t kSteady = 10'000;
  constexpr int64_t kStalledFrom = 100'000;
  constexpr int64_t kStalledCount = 2'000;
  BusyProcessors busy;
  BusPeer receiver;
  ASSERT_TRUE(AskAll(receiver, {{"bus-listen heard 10008 local", "ok"}}));
  BusPeer steady;
  BusPeer stalled;
  StartSender(steady, 0, kSteady);
  StartSender(stalled, kStalledFrom, kStalledCount);

  // Stopped wherever its send is once a few hundred have gone out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::stoll(stalled.Ask("count sent")) < 300 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(stalled.Signal(SIGSTOP));
  std::this_thread::sleep_for(kStall);
  ASSERT_TRUE(stalled.Signal(SIGCONT));

  const std::vector<int64_t> steady_sent = TrueSends(steady.Ask("await t"), 0, kSteady);
  const std::vector<int64_t> stalled_sent = TrueSends(stalled.Ask("await t"), kStalledFrom, kStalledCount);
  ASSERT_FALSE(steady_sent.empty());
  ASSERT_FALSE(stalled_sent.empty());
  const std::string answer =
      receiver.Ask(fmt::format("bus-heard-seq heard {} {}", steady_sent.back(), stalled_sent.back()));
  ASSERT_NE(answer, "timeout");
  const std::vector<int64_t> heard = ParseSeqRanges(answer);
  EXPECT_EQ(SeqRanges(HeardOf(heard, 0, kSteady)), SeqRanges(steady_sent));
  EXPECT_EQ(SeqRanges(HeardOf(heard, kStalledFrom, kStalledCount)), SeqRanges(stalled_sent));
}

// A writer stopped after claiming a slot, before its record is readable, for longer than a claim
// is waited for: the packets sent meanwhile (more than a whole ring) all arrive in order; the
// stopped writer's own send, once it goes on, says false, and its record never shows up.
TEST(BusStress, WriterStoppedInsideItsClaimLosesOnlyItsOwnRecord) {
  constexpr int64_t kCount = 1'000;
  BusyProcessors busy;
  BusPeer receiver;
  ASSERT_TRUE(AskAll(receiver, {{"bus-listen heard 10008 local", "ok"}}));
  BusPeer writer;
  const std::string mapped =
      writer.Ask(fmt::format("region ring {} {} local 3", ipc::names::ring("Installer"), ipc::names::ring_size));
  ASSERT_EQ(mapped.rfind("ok", 0), 0u) << mapped;
  ASSERT_TRUE(AskAll(writer, {{"pause-at publish 1", "ok"},
                              {R"(async t push-stalled ring {"data":{"seq":-1},"msg_id":50002})", "started"},
                              {"await-pause publish", "paused"}}));
  ASSERT_TRUE(writer.Signal(SIGSTOP));

  BusPeer sender;
  ASSERT_TRUE(AskAll(sender, {{"channel out Installer local sender", "ok"}}));
  const std::vector<int64_t> sent =
      TrueSends(sender.Ask(fmt::format("send-packets out 10008 50002 0 {}", kCount)), 0, kCount);
  EXPECT_EQ(SeqRanges(sent), fmt::format("0-{}", kCount - 1));

  ASSERT_TRUE(writer.Signal(SIGCONT));
  ASSERT_TRUE(AskAll(writer, {{"resume publish", "ok"}, {"await t", "false"}}));
  const std::string heard = receiver.Ask(fmt::format("bus-heard-seq heard {}", kCount - 1));
  EXPECT_EQ(heard, SeqRanges(sent));
}

}  // namespace
