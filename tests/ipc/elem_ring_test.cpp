#include "ipc/elem_ring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/ipc/output_capture.h"

using ipctest::OutputCapture;

namespace {

// Records what the ring tells about records some receivers will never read.
class RecordedEvents : public ipc::ring_events {
 public:
  void dropped(const ipc::msg_record& record, uint32_t readers) override {
    log_.push_back(fmt::format("dropped {} for {}", record.msg_id, readers));
  }
  void publishing(const ipc::msg_record&, uint32_t) override {}

  std::string Take() {
    std::string text;
    for (const std::string& line : log_) text += (text.empty() ? "" : ", ") + line;
    log_.clear();
    return text;
  }

 private:
  std::vector<std::string> log_;
};

// Comma-free text of popped message ids: runs of consecutive ids as "first-last".
std::string Ranges(const std::vector<uint32_t>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!text.empty()) text += ' ';
    text += j == i ? fmt::format("{}", ids[i]) : fmt::format("{}-{}", ids[i], ids[j]);
    i = j + 1;
  }
  return text;
}

// A ring in ordinary memory, driven by a small script of commands:
//   connect R | connect-many N | disconnect R | push N | force | pop R | connections |
//   commit SLOT | set-cursor V | events
// Records carry consecutive message ids from 0.
class ScriptedRing {
 public:
  ScriptedRing() : ring_(new ipc::elem_ring()) {}

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string op;
    std::string arg;
    in >> op >> arg;
    if (op == "connect") {
      Receiver& r = receivers_[arg];
      if (!ring_->connect_receiver(r.id, r.cursor, &events_)) return "failed";
      return fmt::format("bit {}", __builtin_ctz(r.id));
    }
    if (op == "connect-many") {
      int connected = 0;
      for (int i = 0; i < std::stoi(arg); ++i) {
        Receiver& r = receivers_[fmt::format("r{}", i)];
        connected += ring_->connect_receiver(r.id, r.cursor) ? 1 : 0;
      }
      return std::to_string(connected);
    }
    if (op == "disconnect") {
      ring_->disconnect_receiver(receivers_.at(arg).id);
      return "ok";
    }
    if (op == "push") {
      int pushed = 0;
      for (int i = 0; i < std::stoi(arg); ++i) pushed += ring_->push(Next(), &events_) ? 1 : 0;
      return std::to_string(pushed);
    }
    if (op == "force") {
      OutputCapture output(STDOUT_FILENO);
      const bool written = ring_->force_push(Next(), &events_);
      const std::string printed = output.Finish();
      // The number of attempts before the eviction depends on the machine's speed.
      const std::string line =
          std::regex_replace(printed.substr(0, printed.find('\n')), std::regex("k = [0-9]+"), "k = N");
      return fmt::format("{} {}", written, line);
    }
    if (op == "pop") {
      Receiver& r = receivers_.at(arg);
      std::vector<uint32_t> ids;
      ipc::msg_record record{};
      ipc::pop_result result;
      while ((result = ring_->pop(r.id, r.cursor, record)) == ipc::pop_result::record) {
        ids.push_back(record.msg_id);
      }
      std::string text = Ranges(ids);
      if (result == ipc::pop_result::lapped) text += text.empty() ? "lapped" : " lapped";
      return text;
    }
    if (op == "connections") return std::to_string(ring_->connections);
    if (op == "commit") {
      const uint64_t commit = ring_->slots[std::stoul(arg)].commit;
      return (commit >> 32) == UINT32_MAX ? fmt::format("~{}", ~commit) : std::to_string(commit);
    }
    if (op == "set-cursor") {
      ring_->write_cursor = static_cast<uint32_t>(std::stoul(arg));
      return "ok";
    }
    if (op == "events") return events_.Take();
    return "bad command " + line;
  }

 private:
  struct Receiver {
    uint32_t id = 0;
    uint32_t cursor = 0;
  };

  ipc::msg_record Next() {
    ipc::msg_record record{};
    record.msg_id = next_id_++;
    record.remain = -60;
    return record;
  }

  std::unique_ptr<ipc::elem_ring> ring_;
  std::map<std::string, Receiver> receivers_;
  RecordedEvents events_;
  uint32_t next_id_ = 0;
};

TEST(ElemRing, FreshRingIsEmptyAndInitialisesOnce) {
  ScriptedRing ring;
  EXPECT_EQ(ring.Run("connections"), "0");
  auto memory = std::make_unique<ipc::elem_ring>();
  memory->connections = 5;  // left over in a region whose header was never initialised
  memory->init();
  EXPECT_EQ(memory->connections, 0u);
  EXPECT_EQ(memory->constructed, 1);
  EXPECT_EQ(memory->lock, 0);
  memory->connections = 5;
  memory->init();  // initialised already: nothing changes
  EXPECT_EQ(memory->connections, 5u);
}

TEST(ElemRing, Scenarios) {
  using Steps = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Steps steps;
  };
  // A forced push evicts only after the receivers in its way have left the record unread for the
  // patience: its attempts until then are counted in k.
  const std::string evict_slow = "force_push: k = N, cc = 3, rem_cc = 1";
  const Case cases[] = {
      {"the 33rd receiver cannot connect; a freed bit is taken again",
       {{"connect-many 32", "32"},
        {"connections", "4294967295"},
        {"connect late", "failed"},
        {"disconnect r5", "ok"},
        {"connect late", "bit 5"},
        {"connect later", "failed"}}},
      {"a push without receivers writes nothing",
       {{"push 1", "0"}, {"commit 0", "0"}, {"connect a", "bit 0"}, {"push 1", "1"},
        {"pop a", "1"}}},
      {"a late joiner sees only later records",
       {{"connect a", "bit 0"},
        {"push 3", "3"},
        {"connect b", "bit 1"},
        {"pop b", ""},
        {"push 1", "1"},
        {"pop b", "3"},
        {"pop a", "0-3"}}},
      {"the 257th push finds the ring full; forcing evicts the only receiver and fails",
       {{"connect a", "bit 0"},
        {"push 256", "256"},
        {"push 1", "0"},
        {"force", "false force_push: k = N, cc = 1, rem_cc = 1"},
        {"connections", "0"},
        {"events", ""}}},
      {"forcing evicts the slow receiver, the fast one gets the record",
       {{"connect slow", "bit 0"},
        {"connect fast", "bit 1"},
        {"push 256", "256"},
        {"pop fast", "0-255"},
        {"push 1", "0"},
        {"force", "true " + evict_slow},
        {"connections", "2"},
        {"events", "dropped 0 for 1"},
        {"pop fast", "257"},
        {"pop slow", "lapped"}}},
      {"the last reader releases a slot for the next lap",
       {{"connect a", "bit 0"},
        {"connect b", "bit 1"},
        {"push 1", "1"},
        {"commit 0", "~0"},
        {"pop a", "0"},
        {"commit 0", "~0"},
        {"pop b", "0"},
        {"commit 0", "256"}}},
      {"a receiver that connects lets no writer overwrite what another has not read",
       {{"connect slow", "bit 0"},
        {"push 256", "256"},
        {"connect b", "bit 1"},
        {"push 1", "0"},
        {"pop slow", "0-255"},
        {"push 1", "1"},
        {"events", ""},
        {"pop b", "257"},
        {"pop slow", "257"}}},
      {"a bit taken again is taken off the records its previous holder left unread",
       {{"connect a", "bit 0"},
        {"connect b", "bit 1"},
        {"push 3", "3"},
        {"disconnect a", "ok"},
        {"connect c", "bit 0"},
        {"events", "dropped 0 for 1, dropped 1 for 1, dropped 2 for 1"},
        {"pop b", "0-2"},
        {"commit 2", "258"},
        {"push 256", "256"},
        {"pop c", "3-258"},
        {"pop b", "3-258"}}},
      {"cursors and commit words wrap at 2^32",
       {{"set-cursor 4294967200", "ok"},
        {"connect a", "bit 0"},
        {"push 200", "200"},
        {"pop a", "0-199"},
        {"commit 160", "160"},
        {"push 256", "256"},
        {"push 1", "0"},
        {"pop a", "200-455"},
        {"push 1", "1"},
        {"pop a", "457"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRing ring;
    for (const auto& [command, expected] : c.steps) {
      ASSERT_EQ(ring.Run(command), expected) << command;
    }
  }
}

// Pops every record there is now; their message ids as Ranges.
std::string PopAll(ipc::elem_ring& ring, uint32_t id, uint32_t& cursor) {
  std::vector<uint32_t> ids;
  ipc::msg_record record{};
  while (ring.pop(id, cursor, record) == ipc::pop_result::record) ids.push_back(record.msg_id);
  return Ranges(ids);
}

bool PushIds(ipc::elem_ring& ring, uint32_t from, uint32_t to) {
  ipc::msg_record record{};
  record.remain = -60;
  for (uint32_t i = from; i <= to; ++i) {
    record.msg_id = i;
    if (!ring.push(record)) return false;
  }
  return true;
}

constexpr uint64_t kGivenUpBit = uint64_t{0x80000000} << 32;

uint64_t Claim(int32_t pid, uint32_t index) { return (uint64_t{static_cast<uint32_t>(pid)} << 32) | index; }

// A writer that ended after claiming a slot, before its record became readable: the receiver
// waiting for that record gives the claim up and reads on, losing nothing else; the writer of the
// next lap writes the slot again.
TEST(ElemRing, ClaimOfAnEndedWriterIsGivenUp) {
  auto ring = std::make_unique<ipc::elem_ring>();
  uint32_t id = 0;
  uint32_t cursor = 0;
  ASSERT_TRUE(ring->connect_receiver(id, cursor));
  // Slot 0 claimed for index 0 by a process that does not exist; the cursor has moved on.
  constexpr int32_t kEnded = 0x7FFFFFF0;
  ring->slots[0].commit = Claim(kEnded, 0);
  ring->slots[0].read_state = id;
  ring->write_cursor = 1;
  ASSERT_TRUE(PushIds(*ring, 1, 3));
  ipc::msg_record record{};
  EXPECT_EQ(ring->pop(id, cursor, record), ipc::pop_result::claimed);
  EXPECT_TRUE(ring->give_up(cursor, false));
  EXPECT_EQ(ring->slots[0].commit, Claim(kEnded, 0) | kGivenUpBit);
  EXPECT_EQ(PopAll(*ring, id, cursor), "1-3");
  ASSERT_TRUE(PushIds(*ring, 4, 256));
  EXPECT_EQ(PopAll(*ring, id, cursor), "4-256");
  EXPECT_EQ(ring->slots[0].commit, uint64_t{256 + 256}) << "written again, and read";

  // A claim of a process that runs (this one) is given up only when asked to even so.
  ring->slots[1].commit = Claim(getpid(), 257);
  ring->write_cursor = 258;
  EXPECT_EQ(ring->pop(id, cursor, record), ipc::pop_result::claimed);
  EXPECT_FALSE(ring->give_up(cursor, false));
  EXPECT_TRUE(ring->give_up(cursor, true));
  EXPECT_EQ(ring->pop(id, cursor, record), ipc::pop_result::nothing);
  EXPECT_EQ(cursor, 258u);
}

// A writer that keeps its claim (it is stopped, or hangs) while its process runs: once its slot
// comes round again, plain pushes find the ring held up and a forced push, after the patience,
// gives the claim up and writes the next slot. The given-up slot is left to that writer, which
// may still write into it: every later lap skips it, and what lands in it is read by nobody.
TEST(ElemRing, ClaimKeptByALiveProcessIsGivenUpAndItsSlotLeftAlone) {
  auto ring = std::make_unique<ipc::elem_ring>();
  uint32_t id = 0;
  uint32_t cursor = 0;
  ASSERT_TRUE(ring->connect_receiver(id, cursor));
  ASSERT_TRUE(PushIds(*ring, 0, 199));
  ASSERT_EQ(PopAll(*ring, id, cursor), "0-199");
  ASSERT_TRUE(PushIds(*ring, 200, 299));
  ASSERT_EQ(PopAll(*ring, id, cursor), "200-299");
  // The slot of the next write, claimed one lap ago by this (live) process.
  const uint32_t next = ring->write_index();
  ipc::elem_ring::slot& kept = ring->slots[next % ipc::elem_ring::slot_count];
  kept.commit = Claim(getpid(), next - ipc::elem_ring::slot_count);
  ipc::msg_record record{};
  record.remain = -60;
  record.msg_id = 300;
  EXPECT_FALSE(ring->push(record));
  EXPECT_TRUE(ring->force_push(record));
  EXPECT_EQ(kept.commit, Claim(getpid(), next) | kGivenUpBit);
  ASSERT_TRUE(PushIds(*ring, 301, 303));
  EXPECT_EQ(PopAll(*ring, id, cursor), "300-303");

  // Its writer goes on and writes its record into the slot after all.
  std::memset(&kept.record, 0xAB, sizeof kept.record);
  // Three more laps, in rounds of fewer records than the 255 slots left.
  for (uint32_t from = 304; from < 304 + 4 * 200; from += 200) {
    ASSERT_TRUE(PushIds(*ring, from, from + 199)) << from;
    EXPECT_EQ(PopAll(*ring, id, cursor), fmt::format("{}-{}", from, from + 199)) << from;
  }
  EXPECT_EQ(kept.commit >> 32, static_cast<uint32_t>(getpid()) | 0x80000000) << "still left alone";
}

}  // namespace
