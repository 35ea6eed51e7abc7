#include "ipc/message.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ipc/chunk_storage.h"
#include "ipc/shm_channel.h"
#include "tests/ipc/output_capture.h"
#include "tests/support/bus_message.h"

using ipctest::OutputCapture;

namespace {

constexpr uint32_t kSelf = 1;  // the receiver bit of the receiving side in these tests

std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13 + (i >> 6));
  return bytes;
}

std::string Text(const ipc::buffer& message) {
  return std::string(static_cast<const char*>(message.data()), message.size());
}

// How many chunks of the pool for n-byte messages are free, by walking its free list.
int FreeChunks(size_t n) {
  const auto* pool = static_cast<const uint8_t*>(ipc::chunk_storages(ipc::chunk_size(n)));
  if (pool == nullptr || pool[33] == 0) return ipc::chunks_per_pool;  // never used yet
  int free = 0;
  for (uint8_t at = pool[32]; at < ipc::chunks_per_pool && free <= ipc::chunks_per_pool;
       at = pool[at]) {
    ++free;
  }
  return free;
}

// Holds every chunk of the pool for n-byte messages until destroyed.
class ExhaustedPool {
 public:
  explicit ExhaustedPool(size_t n) : n_(n) {
    for (ipc::storage s; (s = ipc::acquire_storage(n)).data != nullptr;) held_.push_back(s.index);
  }
  ~ExhaustedPool() {
    for (int32_t index : held_) ipc::release_storage(index, n_);
  }
  size_t held() const { return held_.size(); }

 private:
  size_t n_;
  std::vector<int32_t> held_;
};

std::vector<ipc::msg_record> Split(const std::string& message, uint32_t msg_id) {
  std::vector<ipc::msg_record> records;
  EXPECT_TRUE(ipc::write_message(message.data(), message.size(), 7, msg_id,
                                 [&](const ipc::msg_record& r) {
                                   records.push_back(r);
                                   return true;
                                 }));
  return records;
}

TEST(MessageSplit, RecordsOfEachSizeWithAndWithoutAFreeChunk) {
  struct Case {
    size_t size;
    bool chunk_free;
    size_t records;
    int32_t first_remain;
    int32_t last_remain;
    bool storage;
  };
  const Case cases[] = {
      {1, true, 1, -63, -63, false},       {64, true, 1, 0, 0, false},
      {65, true, 1, 1, 1, true},           {65, false, 2, 1, -63, false},
      {100, true, 1, 36, 36, true},        {100, false, 2, 36, -28, false},
      {200, true, 1, 136, 136, true},      {200, false, 4, 136, -56, false},
      {5000, true, 1, 4936, 4936, true},   {5000, false, 79, 4936, -56, false},
  };
  uint32_t msg_id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes, chunk free: {}", c.size, c.chunk_free));
    ExhaustedPool exhausted(c.chunk_free ? 0 : c.size);
    const std::string message = Bytes(c.size, static_cast<char>(c.size));
    const std::vector<ipc::msg_record> records = Split(message, ++msg_id);
    ASSERT_EQ(records.size(), c.records);
    EXPECT_EQ(records.front().remain, c.first_remain);
    EXPECT_EQ(records.back().remain, c.last_remain);
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].storage, c.storage ? 1 : 0);
      EXPECT_EQ(records[i].msg_id, msg_id);
      EXPECT_EQ(records[i].sender_id, 7u);
      if (i + 1 < records.size()) {
        EXPECT_EQ(records[i].remain - records[i + 1].remain, 64);
      }
    }

    // The receiving side puts it together again in a heap copy: a chunk's message is copied out
    // (the pool is shared memory that others may change or shrink) and the chunk given back.
    const int free_before = FreeChunks(c.size);
    ipc::buffer received;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].storage != 0) ipc::chunk_events().publishing(records[i], kSelf);
      ipc::received r = ipc::receive_record(records[i], kSelf);
      ASSERT_EQ(r.status, i + 1 < records.size() ? ipc::receive_status::more
                                                  : ipc::receive_status::finished);
      received = std::move(r.message);
    }
    EXPECT_EQ(Text(received), message);
    if (c.storage) {
      int32_t index = 0;
      std::memcpy(&index, records[0].data, sizeof index);
      EXPECT_NE(received.data(), ipc::find_storage(index, c.size));
      EXPECT_EQ(FreeChunks(c.size), free_before + 1);
    }
  }
  EXPECT_EQ(FreeChunks(65), ipc::chunks_per_pool);
  EXPECT_EQ(FreeChunks(5000), ipc::chunks_per_pool);
}

TEST(MessageReceive, InvalidRecordsAndChunkIndexes) {
  struct Case {
    const char* what;
    int32_t remain;
    bool storage;
    int32_t index;
    ipc::receive_status status;
    std::string errors;
    std::string output;
  };
  const Case cases[] = {
      {"no bytes", -64, false, 0, ipc::receive_status::failed, "fail: recv, r_size = 0\n", ""},
      {"far below zero", INT32_MIN, false, 0, ipc::receive_status::failed,
       "fail: recv, r_size = -2147483584\n", ""},
      {"over the size limit", int32_t{16 << 20}, true, 0, ipc::receive_status::failed,
       "fail: recv, r_size = 16777280\n", ""},
      {"chunk index past the pool", 100, true, 32, ipc::receive_status::lost,
       "[find_storage] id is invalid: id = 32, size = 164\n",
       "fail: shm::handle for large message. msg_id: 9, buf_id: 32, size: 164\n"},
      {"negative chunk index", 100, true, -1, ipc::receive_status::lost,
       "[find_storage] id is invalid: id = -1, size = 164\n",
       "fail: shm::handle for large message. msg_id: 9, buf_id: -1, size: 164\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::msg_record record{};
    record.msg_id = 9;
    record.remain = c.remain;
    record.storage = c.storage ? 1 : 0;
    std::memcpy(record.data, &c.index, sizeof c.index);
    OutputCapture errors(STDERR_FILENO);
    OutputCapture output(STDOUT_FILENO);
    const ipc::received r = ipc::receive_record(record, kSelf);
    const std::string printed = output.Finish();
    const std::string errors_printed = errors.Finish();
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(errors_printed, c.errors);
    EXPECT_EQ(printed, c.output);
  }
}

TEST(MessageReceive, ReassemblyFromTheMiddleAndCachePurge) {
  const std::string message = Bytes(200, 'm');
  {
    ExhaustedPool exhausted(200);
    const std::vector<ipc::msg_record> records = Split(message, 5);
    ASSERT_EQ(records.size(), 4u);
    // A receiver that connected after the first fragment ends with the message's tail.
    ipc::buffer tail;
    for (size_t i = 1; i < records.size(); ++i) {
      tail = ipc::receive_record(records[i], kSelf).message;
    }
    EXPECT_EQ(Text(tail), message.substr(64));
  }

  // More than 1024 half-received messages: a new long one drops those whose ids lie far from it.
  ipc::clear_recv_cache();
  ExhaustedPool exhausted(200);
  for (uint32_t id = 0; id <= 1024; ++id) ipc::receive_record(Split(message, id)[0], kSelf);
  const std::vector<ipc::msg_record> far = Split(message, 20000);
  ipc::receive_record(far[0], kSelf);
  // Message 3 was dropped with the others: its later fragments make up only the tail.
  const std::vector<ipc::msg_record> early = Split(message, 3);
  ipc::buffer rest;
  for (size_t i = 1; i < early.size(); ++i) rest = ipc::receive_record(early[i], kSelf).message;
  EXPECT_EQ(Text(rest), message.substr(64));
  ipc::buffer whole;
  for (size_t i = 1; i < far.size(); ++i) whole = ipc::receive_record(far[i], kSelf).message;
  EXPECT_EQ(Text(whole), message);
  ipc::clear_recv_cache();
}

// Chunks held by receivers in this process, through real channels.
class ChunkHolds : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.connect("holds", false, ipc::shm_channel::receiver));
    ASSERT_TRUE(b_.connect("holds", false, ipc::shm_channel::receiver));
    ASSERT_TRUE(sender_.connect("holds", false, ipc::shm_channel::sender));
  }

  bool Send(uint32_t seq, size_t size = 100) {
    const std::string message = testsupport::PatternMessage(1, seq, size);
    return sender_.send(message.data(), message.size(), 0);
  }

  static std::optional<uint32_t> Seq(const ipc::buffer& message) {
    const auto id = testsupport::CheckMessage(message.data(), message.size());
    return id ? std::optional<uint32_t>(id->seq) : std::nullopt;
  }

  ipc::shm_channel a_;
  ipc::shm_channel b_;
  ipc::shm_channel sender_;
};

TEST_F(ChunkHolds, FreedAfterTheLastReceiverHasCopiedIt) {
  ASSERT_TRUE(Send(0));
  EXPECT_EQ(FreeChunks(100), ipc::chunks_per_pool - 1);
  ipc::buffer at_a = a_.recv(0);
  EXPECT_EQ(Seq(at_a), 0u);
  EXPECT_EQ(FreeChunks(100), ipc::chunks_per_pool - 1);  // b has not read it yet
  ipc::buffer at_b = b_.recv(0);
  EXPECT_EQ(Seq(at_b), 0u);
  EXPECT_NE(at_a.data(), at_b.data());  // each has a copy of its own
  EXPECT_EQ(FreeChunks(100), ipc::chunks_per_pool);
}

TEST_F(ChunkHolds, ReceiverThatLeavesUnreadGivesItsHoldBack) {
  ASSERT_TRUE(Send(0));
  b_.disconnect();
  ipc::buffer at_a = a_.recv(0);
  EXPECT_EQ(Seq(at_a), 0u);
  at_a = {};
  EXPECT_EQ(FreeChunks(100), ipc::chunks_per_pool);
}

// A receiver evicted while it holds a received message keeps the message intact while its chunk
// serves later messages.
TEST_F(ChunkHolds, EvictedReceiverKeepsWhatItHolds) {
  ASSERT_TRUE(Send(0));
  ipc::buffer held = a_.recv(0);
  ASSERT_EQ(Seq(held), 0u);
  EXPECT_EQ(Seq(b_.recv(0)), 0u);
  // a reads nothing more; b keeps up. The ring fills on a's account, and a is evicted.
  for (uint32_t seq = 1; seq <= 300; ++seq) {
    ASSERT_TRUE(Send(seq, 12)) << seq;
    ASSERT_EQ(Seq(b_.recv(0)), seq);
  }
  // Chunk messages come and go while a still holds its chunk.
  for (uint32_t seq = 301; seq <= 400; ++seq) {
    ASSERT_TRUE(Send(seq)) << seq;
    ASSERT_EQ(Seq(b_.recv(0)), seq);
  }
  EXPECT_EQ(Seq(held), 0u);
  EXPECT_EQ(FreeChunks(100), ipc::chunks_per_pool);
}

}  // namespace
