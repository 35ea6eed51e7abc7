#include "ipc/shm_channel.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/chunk_storage.h"
#include "ipc/elem_ring.h"
#include "ipc/names.h"
#include "ipc/shm.h"
#include "tests/ipc/output_capture.h"
#include "tests/support/bus_message.h"
#include "tests/support/bus_peer_client.h"

namespace names = ipc::names;
using ipctest::OutputCapture;
using testsupport::AskAll;
using testsupport::BusPeer;

namespace {

// A wait that only a lost message or wake-up would run out.
constexpr uint32_t kLong = 60'000;

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed * 7 + i * 31 + (i >> 9));
  return bytes;
}

std::optional<uint32_t> Seq(const ipc::buffer& message) {
  const auto id = testsupport::CheckMessage(message.data(), message.size());
  return id ? std::optional<uint32_t>(id->seq) : std::nullopt;
}

bool SendSeq(ipc::shm_channel& channel, uint32_t seq, size_t size) {
  const std::string message = testsupport::PatternMessage(1, seq, size);
  return channel.send(message.data(), message.size(), 0);
}

uint32_t MessageCounter(std::string_view channel, bool global) {
  ipc::shm::handle counter(names::message_counter(channel), names::message_counter_size, global);
  return *static_cast<const uint32_t*>(counter.get());
}

TEST(Channel, SendAndReceiveFailures) {
  ipc::shm_channel sender;
  ASSERT_TRUE(sender.connect("edges", false, ipc::shm_channel::sender));
  const std::string message = "hello";

  OutputCapture errors(STDERR_FILENO);
  const bool without_receiver = sender.send(message.data(), message.size(), 0);
  const bool empty = sender.send(message.data(), 0, 0);
  const bool too_long = sender.send(message.data(), ipc::max_message_size + 1, 0);
  const bool on_sender = sender.recv(kLong).empty();
  const std::string printed = errors.Finish();
  EXPECT_FALSE(without_receiver);
  EXPECT_FALSE(empty);
  EXPECT_FALSE(too_long);
  EXPECT_TRUE(on_sender);  // at once: a sender never waits for messages
  EXPECT_EQ(printed,
            fmt::format("fail: send, there is no receiver on this connection.\n"
                        "fail: send({}, 0)\n"
                        "fail: send, {} bytes are more than the {} a message may have\n",
                        static_cast<const void*>(message.data()), ipc::max_message_size + 1,
                        ipc::max_message_size));
  // A message nobody could receive took no message id.
  EXPECT_EQ(MessageCounter("edges", false), 0u);

  // The namespaces are apart: a receiver in Local does not make a Global send possible.
  ipc::shm_channel receiver;
  ASSERT_TRUE(receiver.connect("edges", false, ipc::shm_channel::receiver));
  ipc::shm_channel global_sender;
  ASSERT_TRUE(global_sender.connect("edges", true, ipc::shm_channel::sender));
  OutputCapture quiet(STDERR_FILENO);
  EXPECT_FALSE(global_sender.send(message.data(), message.size(), 0));
  quiet.Finish();
  ASSERT_TRUE(sender.send(message.data(), message.size(), 0));
  ipc::buffer received = receiver.recv(kLong);
  EXPECT_EQ(std::string(static_cast<const char*>(received.data()), received.size()), message);

  // After a disconnect the handle receives nothing, without waiting.
  ASSERT_TRUE(sender.send(message.data(), message.size(), 0));
  receiver.disconnect();
  EXPECT_TRUE(receiver.recv(kLong).empty());
}

// A receive that another thread is waiting in ends at once when the handle is interrupted, and
// so does every later one, also with messages waiting.
TEST(Channel, InterruptEndsAReceiveUnderWay) {
  ipc::shm_channel receiver;
  ASSERT_TRUE(receiver.connect("interrupted", false, ipc::shm_channel::receiver));
  const auto start = std::chrono::steady_clock::now();
  std::thread waiting([&] { EXPECT_TRUE(receiver.recv(kLong).empty()); });
  receiver.interrupt();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLong / 2));

  ipc::shm_channel sender;
  ASSERT_TRUE(sender.connect("interrupted", false, ipc::shm_channel::sender));
  ASSERT_TRUE(SendSeq(sender, 0, 12));
  EXPECT_TRUE(receiver.recv(kLong).empty());
}

// A writer that keeps writing records of messages it never finishes (anyone may write the ring)
// does not keep a receive going: it ends at its time-out, while the records still come.
TEST(Channel, UnfinishedMessagesWithoutEndDoNotHoldTheReceive) {
  ipc::shm_channel receiver;
  ASSERT_TRUE(receiver.connect("endless", false, ipc::shm_channel::receiver));
  ipc::shm::handle region(names::ring("endless"), names::ring_size, false);
  ASSERT_TRUE(region.valid());
  auto* ring = static_cast<ipc::elem_ring*>(region.get());

  // Far more records than a receive of 1 ms can take; without its end it takes them all.
  constexpr uint64_t kEnough = 100'000;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> written{0};
  std::thread writer([&] {
    ipc::msg_record record{};
    record.sender_id = 0xFFFFFFF0;
    record.remain = 64;  // a record with more to come
    while (!stop && written < kEnough) {
      record.msg_id = static_cast<uint32_t>(written.load());
      if (ring->push(record)) {
        ++written;
      } else {
        std::this_thread::yield();  // the ring is full until the receiver reads
      }
    }
  });
  const bool empty = receiver.recv(1).empty();
  stop = true;
  writer.join();
  EXPECT_TRUE(empty);
  EXPECT_LT(written, kEnough);
}

// Every message size comes back whole through a peer that echoes it.
TEST(ChannelProcesses, RoundTripsFromOneByteToOneMebibyte) {
  const size_t sizes[] = {1, 63, 64, 65, 1016, 1017, 5000, 65536, 1 << 20};
  ipc::shm_channel pong;
  ASSERT_TRUE(pong.connect("pong", false, ipc::shm_channel::receiver));
  ipc::shm_channel ping;
  ASSERT_TRUE(ping.connect("ping", false, ipc::shm_channel::sender));
  BusPeer peer;
  ASSERT_TRUE(AskAll(peer, {{"channel in ping local receiver", "ok"},
                            {"channel out pong local sender", "ok"},
                            {fmt::format("async t echo in out {} {}", std::size(sizes), kLong),
                             "started"}}));
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string message = Bytes(size, static_cast<uint32_t>(size));
    ASSERT_TRUE(ping.send(message.data(), message.size(), kLong));
    ipc::buffer back = pong.recv(kLong);
    ASSERT_EQ(back.size(), size);
    EXPECT_TRUE(std::string(static_cast<const char*>(back.data()), size) == message);
  }
  EXPECT_EQ(peer.Ask("await t"), fmt::format("echoed {}", std::size(sizes)));
}

// Senders that wait for room lose nothing: every receiver gets every message of each sender in
// its order, whole, once. The sizes go through fragments and chunks.
TEST(ChannelProcesses, FourSendersThousandMessagesEach) {
  constexpr int kSenders = 4;
  constexpr int kMessages = 1000;
  std::vector<std::unique_ptr<BusPeer>> receivers;
  for (int i = 0; i < 2; ++i) {
    receivers.push_back(std::make_unique<BusPeer>());
    ASSERT_TRUE(AskAll(*receivers.back(),
                       {{"channel r four local receiver", "ok"},
                        {fmt::format("async t recv-seq r {} {} 1", kSenders * kMessages, kLong),
                         "started"}}));
  }
  std::vector<std::unique_ptr<BusPeer>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<BusPeer>());
    ASSERT_TRUE(AskAll(*senders.back(),
                       {{"channel s four local sender", "ok"},
                        {fmt::format("async t send-seq s {} 0 {} {} 12,64,65,200,1500,5000", i,
                                     kMessages, kLong),
                         "started"}}));
  }
  for (auto& sender : senders) {
    EXPECT_EQ(sender->Ask("await t"), fmt::format("sent {} failed 0", kMessages));
  }
  for (auto& receiver : receivers) {
    EXPECT_EQ(receiver->Ask("await t"),
              fmt::format("got {} torn 0 dup 0 gaps 0", kSenders * kMessages));
  }
}

TEST(ChannelProcesses, ReceiverKilledMidStreamDoesNotStopTheOthers) {
  const size_t sizes[] = {12, 100, 5000};
  ipc::shm_channel live;
  ASSERT_TRUE(live.connect("victim", false, ipc::shm_channel::receiver));
  BusPeer victim;
  ASSERT_TRUE(AskAll(victim, {{"channel r victim local receiver", "ok"},
                              {"pause-at received 5", "ok"},
                              {fmt::format("async t recv-seq r 1000 {} 1", kLong), "started"}}));
  BusPeer sender;
  ASSERT_TRUE(AskAll(sender, {{"channel s victim local sender", "ok"}}));
  // Well over two laps of the ring, one message at a time, with time-out 0 as the bus sends.
  for (uint32_t seq = 0; seq < 600; ++seq) {
    ASSERT_EQ(sender.Ask(fmt::format("send s {} 1 {} 0", sizes[seq % 3], seq)), "true") << seq;
    ASSERT_EQ(Seq(live.recv(kLong)), seq);
    if (seq == 4) {
      ASSERT_EQ(victim.Ask("await-pause received"), "paused");
      victim.Kill();
    }
  }
}

// What a process that ends prints when its wait for the receivers of its long messages has run
// out (after 5 s).
constexpr std::string_view kStillUnread = "still unread by their receivers at exit";
// A process with nothing to wait for at its end ends well within this, also under the sanitizers
// on a loaded machine; one that waits for a receiver stays for up to 5 s.
constexpr std::chrono::seconds kPromptEnd(1);

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A sender that ends right after its send: its message, in a pool the receiver has not read from
// yet (which would go with the sender), keeps the sender until the receiver has taken it, and
// then the sender ends at once, before its wait would run out.
TEST(ChannelProcesses, AMessageOutlivesItsSenderUntilReceived) {
  BusPeer receiver;
  ASSERT_TRUE(AskAll(receiver, {{"channel r outlive local receiver", "ok"}}));
  OutputCapture errors(STDERR_FILENO);
  BusPeer sender;
  ASSERT_TRUE(AskAll(sender, {{"channel s outlive local sender", "ok"}, {"send s 77777 1 7 0", "true"}}));
  sender.Send("exit");
  const bool stayed = !sender.WaitFor(kPromptEnd).has_value();
  const std::string received = receiver.Ask(fmt::format("recv r {}", kLong));
  const int status = sender.Finish();
  const std::string printed = errors.Finish();
  EXPECT_TRUE(stayed) << "the sender ended before its message was read";
  EXPECT_EQ(received, "msg 1 7 77777");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Has(printed, kStillUnread)) << printed;
}

// A receiver stopped past the end of the sender of long messages: the sender's wait for it runs
// out, and a pool the receiver has not opened goes with the sender; another sender then has a
// pool made afresh, with its own message in the chunk the first one had. Each message reaches the
// receiver whole or not at all (dropped with one line, and counted), never as bytes that were
// not its sender's.
TEST(ChannelProcesses, ALongMessageArrivesWholeOrNotAtAllAfterItsSenderEnded) {
  struct Case {
    const char* channel;
    bool pools_open;  // the receiver has read from the pools before it was stopped
    std::vector<std::string> received;
    size_t lost;
  };
  const Case cases[] = {
      {"whole-a", true,
       {"msg 1 1 4000", "msg 1 2 70000", "msg 1 3 4000", "msg 1 4 70000", "msg 2 1 4000",
        "msg 2 2 12"},
       0},
      {"whole-b", false, {"msg 2 1 4000", "msg 2 2 12"}, 4},
  };
  const std::string recv = fmt::format("recv r {}", kLong);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    OutputCapture errors(STDERR_FILENO);
    BusPeer receiver;
    BusPeer sender;
    ASSERT_TRUE(AskAll(receiver, {{fmt::format("channel r {} local receiver", c.channel), "ok"}}));
    ASSERT_TRUE(AskAll(sender, {{fmt::format("channel s {} local sender", c.channel), "ok"}}));
    if (c.pools_open) {
      ASSERT_TRUE(
          AskAll(sender, {{"send s 4000 1 100 0", "true"}, {"send s 70000 1 101 0", "true"}}));
      ASSERT_TRUE(AskAll(receiver, {{recv, "msg 1 100 4000"}, {recv, "msg 1 101 70000"}}));
    }
    ASSERT_TRUE(receiver.Signal(SIGSTOP));
    ASSERT_TRUE(AskAll(sender, {{"send s 4000 1 1 0", "true"},
                                {"send s 70000 1 2 0", "true"},
                                {"send s 4000 1 3 0", "true"},
                                {"send s 70000 1 4 0", "true"}}));
    sender.Send("exit");
    EXPECT_EQ(sender.Finish(), 0);
    BusPeer later;
    ASSERT_TRUE(AskAll(later, {{fmt::format("channel s {} local sender", c.channel), "ok"},
                               {"send s 4000 2 1 0", "true"},
                               {"send s 12 2 2 0", "true"}}));
    ASSERT_TRUE(receiver.Signal(SIGCONT));
    // Up to the last message written, which travels in the record itself.
    std::vector<std::string> received;
    while (received.size() < 8 && (received.empty() || received.back() != "msg 2 2 12")) {
      received.push_back(receiver.Ask(recv));
    }
    const std::string lost = receiver.Ask("lost r");
    receiver.Finish();
    later.Finish();
    const std::string printed = errors.Finish();
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(lost, fmt::format("records 0 messages {}", c.lost));
    EXPECT_EQ(Count(printed, "does not hold it"), c.lost) << printed;
    EXPECT_TRUE(Has(printed, fmt::format("4 messages {}", kStillUnread))) << printed;
  }
}

// A sender whose message has been read ends at once, although its chunk, freed by that read and
// handed out next, holds another sender's message now, which a stopped receiver never reads.
TEST(ChannelProcesses, ASenderDoesNotWaitForAnotherSendersMessageInItsChunk) {
  BusPeer reader;
  BusPeer stopped;
  BusPeer other;
  ASSERT_TRUE(AskAll(reader, {{"channel r reused-a local receiver", "ok"}}));
  ASSERT_TRUE(AskAll(stopped, {{"channel r reused-b local receiver", "ok"}}));
  ASSERT_TRUE(AskAll(other, {{"channel s reused-b local sender", "ok"}}));
  OutputCapture errors(STDERR_FILENO);
  BusPeer sender;
  ASSERT_TRUE(AskAll(sender,
                     {{"channel s reused-a local sender", "ok"}, {"send s 5000 1 1 0", "true"}}));
  ASSERT_EQ(reader.Ask(fmt::format("recv r {}", kLong)), "msg 1 1 5000");
  ASSERT_TRUE(stopped.Signal(SIGSTOP));
  ASSERT_EQ(other.Ask("send s 5000 2 1 0"), "true");
  sender.Send("exit");
  const int status = sender.Finish();
  const std::string printed = errors.Finish();
  stopped.Signal(SIGCONT);
  other.Kill();  // it would wait for the stopped receiver
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Has(printed, kStillUnread)) << printed;
}

// A message that only a receiver of the sending process itself has to read, kept open to the
// process's end as a bus singleton's is, does not hold the process at its end.
TEST(ChannelProcesses, ASenderDoesNotWaitForItsOwnReceiver) {
  OutputCapture errors(STDERR_FILENO);
  BusPeer peer;
  ASSERT_TRUE(AskAll(peer, {{"channel r self local receiver", "ok"},
                            {"keep r", "ok"},
                            {"channel s self local sender", "ok"},
                            {"send s 5000 1 1 0", "true"}}));
  peer.Send("exit");
  const int status = peer.Finish();
  const std::string printed = errors.Finish();
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Has(printed, kStillUnread)) << printed;
}

// A writer killed after claiming a slot, before its record became readable: the receiver waiting
// for that record gives it up and receives everything written after it, over more than two laps
// of the ring.
TEST(ChannelProcesses, WriterKilledMidPushDoesNotBlockTheChannel) {
  ipc::shm_channel receiver;
  ASSERT_TRUE(receiver.connect("stuck", false, ipc::shm_channel::receiver));
  ipc::shm_channel sender;
  ASSERT_TRUE(sender.connect("stuck", false, ipc::shm_channel::sender));
  {
    BusPeer writer;
    const std::string mapped = writer.Ask(
        fmt::format("region ring {} {} local 3", names::ring("stuck"), names::ring_size));
    ASSERT_TRUE(StartsWith(mapped, "ok")) << mapped;
    ASSERT_TRUE(AskAll(writer, {{"pause-at publish 1", "ok"},
                                {"async t push-stalled ring", "started"},
                                {"await-pause publish", "paused"}}));
    writer.Kill();
  }
  OutputCapture notice(STDERR_FILENO);
  for (uint32_t seq = 0; seq < 600; ++seq) {
    ASSERT_TRUE(SendSeq(sender, seq, 12 + seq % 100)) << seq;
    ASSERT_EQ(Seq(receiver.recv(kLong)), seq);
  }
  EXPECT_EQ(notice.Finish(), "recv: stuck: record 0 given up, its writer has ended\n");
}

// The slot of the next write looks claimed, one lap ago, by a live process that never finishes
// the record (a hung writer, or a claim word written over the ring): a send waits a while for it,
// then gives the claim up and skips the slot, and the sends go through, one after another.
TEST(ChannelProcesses, SlotKeptClaimedByALiveProcessIsGivenUp) {
  ipc::shm_channel receiver;
  ASSERT_TRUE(receiver.connect("kept", false, ipc::shm_channel::receiver));
  ipc::shm_channel sender;
  ASSERT_TRUE(sender.connect("kept", false, ipc::shm_channel::sender));
  ASSERT_TRUE(SendSeq(sender, 0, 12));
  ASSERT_EQ(Seq(receiver.recv(kLong)), 0u);

  ipc::shm::handle region(names::ring("kept"), names::ring_size, false);
  ASSERT_TRUE(region.valid());
  auto* ring = static_cast<ipc::elem_ring*>(region.get());
  const uint32_t next = ring->write_index();
  ring->slots[next % ipc::elem_ring::slot_count].commit =
      (uint64_t{static_cast<uint32_t>(getppid())} << 32) | (next - ipc::elem_ring::slot_count);
  OutputCapture notices(STDOUT_FILENO);
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    ASSERT_TRUE(SendSeq(sender, seq, 12 + 100 * seq)) << seq;
    ASSERT_EQ(Seq(receiver.recv(kLong)), seq);
  }
  notices.Finish();
}

// A peer writes random bytes over the ring and the chunk pools while messages flow: no receiver
// crashes or hangs (the peers run under the sanitizers in the sanitizer build), each ends its run
// and exits normally.
TEST(ChannelProcesses, HostileWriterCrashesOrHangsNoReceiver) {
  std::vector<std::unique_ptr<BusPeer>> receivers;
  for (int i = 0; i < 2; ++i) {
    receivers.push_back(std::make_unique<BusPeer>());
    ASSERT_TRUE(AskAll(*receivers.back(), {{"channel r hostile local receiver", "ok"},
                                           {"async t recv-seq r 1000000 500 4", "started"}}));
  }
  BusPeer sender;
  ASSERT_TRUE(AskAll(sender, {{"channel s hostile local sender", "ok"},
                              {"async t send-seq s 1 0 20000 0 12,64,65,200,1500,5000",
                               "started"}}));
  BusPeer scribbler;
  std::vector<std::string> regions = {"ring"};
  ASSERT_TRUE(StartsWith(scribbler.Ask(fmt::format("region ring {} {} local 3",
                                                   names::ring("hostile"), names::ring_size)),
                         "ok"));
  for (size_t chunk : {size_t{1024}, size_t{2048}, size_t{5120}}) {
    const std::string slot = fmt::format("pool{}", chunk);
    ASSERT_TRUE(StartsWith(scribbler.Ask(fmt::format("region {} {} {} global 3", slot,
                                                     names::chunk_pool(chunk),
                                                     names::chunk_pool_size(chunk))),
                           "ok"));
    regions.push_back(slot);
  }
  ASSERT_EQ(scribbler.Ask(fmt::format("async t scribble 7 200000 {}", fmt::join(regions, " "))),
            "started");
  EXPECT_EQ(scribbler.Ask("await t"), "done");
  EXPECT_TRUE(StartsWith(sender.Ask("await t"), "sent ")) << "the sender hangs";
  for (auto& receiver : receivers) {
    const std::string answer = receiver->Ask("await t");
    EXPECT_TRUE(StartsWith(answer, "got ")) << answer;
  }
  for (auto& receiver : receivers) EXPECT_EQ(receiver->Finish(), 0);
  EXPECT_EQ(sender.Finish(), 0);
}

}  // namespace
