#include "ipc/chunk_storage.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "ipc/names.h"
#include "ipc/shared_access.h"
#include "ipc/shm.h"
#include "ipc/spin_lock.h"
#include "platform/named/held_objects.h"

namespace ipc {
namespace {

constexpr uint8_t kNoChunk = chunks_per_pool;  // the end of the free list

struct pool_header {
  uint8_t next[chunks_per_pool];  // the free chunk after chunk i
  uint8_t head;                   // the first free chunk, kNoChunk when none
  uint8_t initialised;
  uint8_t reserved[2];
  int32_t lock;  // guards the bytes before it
};
static_assert(sizeof(pool_header) == 40);

// A chunk starts with one 64-bit word before its message bytes: the mask of the receivers that
// still hold it (bits 0-31) and the stamp of the message in it (bits 32-63; 0 while it is being
// filled, and in a fresh pool). Chunks are multiples of 1024 bytes behind the 40-byte header, so
// the word is aligned.
constexpr size_t kHolderBytes = 8;
constexpr uint32_t kStampBits = 0xFFFFFF;  // a record has 3 bytes for the stamp

uint32_t holders_in(uint64_t word) { return static_cast<uint32_t>(word); }
uint32_t stamp_in(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
uint64_t chunk_word(uint32_t stamp, uint32_t holders) { return (uint64_t{stamp} << 32) | holders; }

// A pool's chunks of one size.
struct pool {
  pool_header* header = nullptr;
  size_t chunk = 0;

  explicit operator bool() const { return header != nullptr; }
  char* chunk_at(int32_t index) const {
    return reinterpret_cast<char*>(header) + sizeof(pool_header) +
           static_cast<size_t>(index) * chunk;
  }
  uint64_t& word(int32_t index) const { return *reinterpret_cast<uint64_t*>(chunk_at(index)); }
};

pool pool_for(size_t n) {
  if (n == 0 || n > max_message_size) return {};
  const size_t size = chunk_size(n);
  return {static_cast<pool_header*>(chunk_storages(size)), size};
}

bool valid_index(int32_t index) { return index >= 0 && index < chunks_per_pool; }

// The next publish's stamp: counted up from a random start, so that a process's stamps repeat
// only after 2^24 - 1 publishes and are unlikely to be those another process gave the same chunk.
uint32_t next_stamp() {
  static std::atomic<uint32_t> next = [] {
    uint32_t start = 0;
    if (getrandom(&start, sizeof start, GRND_NONBLOCK) != sizeof start) {
      start = static_cast<uint32_t>(getpid()) * 2654435761u ^
              static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return start;
  }();
  for (;;) {
    const uint32_t stamp = next.fetch_add(1, std::memory_order_relaxed) & kStampBits;
    if (stamp != 0) return stamp;
  }
}

// Builds the free list of a pool nobody has used yet. Called under the pool's lock.
void initialise(pool_header& header) {
  pool_header seen;
  shared::copy_from(&seen, &header, offsetof(pool_header, reserved));
  if (seen.initialised != 0) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&seen);
  if (std::all_of(bytes, bytes + offsetof(pool_header, reserved), [](uint8_t b) { return b == 0; })) {
    uint8_t links[chunks_per_pool];
    for (uint8_t i = 0; i < chunks_per_pool; ++i) links[i] = static_cast<uint8_t>(i + 1);
    shared::copy_to(header.next, links, sizeof links);
  }
  shared::store(header.initialised, uint8_t{1});
}

// A free-list entry read from shared memory: anything past the end marker means the list is
// damaged, and the rest of it is dropped.
uint8_t checked_link(uint8_t link, const char* what) {
  if (link <= kNoChunk) return link;
  std::fprintf(stderr, "[chunk_storage] damaged free list: %s = %u\n", what, link);
  return kNoChunk;
}

void free_chunk(const pool& p, int32_t index) {
  spin_lock guard(p.header->lock);
  std::lock_guard hold(guard);
  initialise(*p.header);
  shared::store(p.header->next[index], checked_link(shared::load(p.header->head), "head"));
  shared::store(p.header->head, static_cast<uint8_t>(index));
}

// Clears `bits` from the holders of the chunk whose word is `word`, while it carries `stamp`;
// true for the one update that takes them to zero.
bool drop_holders(uint64_t& word, uint32_t stamp, uint32_t bits) {
  uint64_t old = shared::load(word);
  uint64_t next;
  do {
    if (stamp_in(old) != stamp || (holders_in(old) & bits) == 0) return false;
    next = old & ~uint64_t{bits};
  } while (!shared::compare_exchange(word, old, next));
  return holders_in(next) == 0;
}

// The chunk index and message size a record names, when they can be valid.
bool chunk_of(const msg_record& record, int32_t& index, size_t& size, const char* caller) {
  const int64_t n = int64_t{elem_ring::payload_size} + record.remain;
  if (n <= 0 || static_cast<uint64_t>(n) > max_message_size) {
    std::fprintf(stderr, "[%s] invalid msg size: %lld\n", caller, static_cast<long long>(n));
    return false;
  }
  std::memcpy(&index, record.data, sizeof index);
  size = static_cast<size_t>(n);
  return true;
}

// How long a process that ends waits for the receivers of the messages it published.
constexpr std::chrono::seconds kReadersPatience(5);

// A publish of this process that receivers in other processes may not have copied out yet.
struct publish {
  uint32_t stamp = 0;
  uint32_t readers = 0;  // its readers in other processes
};

// This process's publishes, by (message size, chunk index): a chunk holds one message at a time,
// so a later publish in the same chunk replaces the entry.
struct published_chunks {
  std::mutex lock;
  std::map<std::pair<size_t, int32_t>, publish> chunks;  // guarded by `lock`
};

published_chunks& published() {
  // Never destroyed: it is read while the process ends.
  static auto* const chunks = new published_chunks;
  return *chunks;
}

// The publishes that one of their readers still holds; forgets the others (read, or their chunk
// holds another message now).
size_t unread_publishes() {
  published_chunks& mine = published();
  std::lock_guard hold(mine.lock);
  for (auto it = mine.chunks.begin(); it != mine.chunks.end();) {
    bool held = false;
    try {
      const pool p = pool_for(it->first.first);
      if (p) {
        const uint64_t word = shared::load(p.word(it->first.second));
        held = stamp_in(word) == it->second.stamp && (holders_in(word) & it->second.readers) != 0;
      }
    } catch (const region_invalid&) {
    }
    it = held ? std::next(it) : mine.chunks.erase(it);
  }
  return mine.chunks.size();
}

// Runs before the process's named objects are released at its end. A receiver maps a pool only
// when it first reads from it, so a pool whose last holder ends takes the messages in it that
// were sent but not yet read along with its name (the receivers then drop them, by their
// stamps): the end waits, bounded, until the receivers in other processes have taken every
// message this process published (a receiver that was killed or stopped keeps its hold until the
// bound).
void wait_for_readers() {
  const auto deadline = std::chrono::steady_clock::now() + kReadersPatience;
  while (const size_t unread = unread_publishes()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "[chunk_storage] %zu messages still unread by their receivers at exit\n",
                   unread);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Notes a publish of this process for wait_for_readers; one without readers in other processes
// is not waited for.
void remember_published(size_t size, int32_t index, publish what) {
  static std::once_flag hooked;
  std::call_once(hooked, [] { platform::named::RunBeforeRelease(&wait_for_readers); });
  published_chunks& mine = published();
  std::lock_guard hold(mine.lock);
  if (what.readers == 0) {
    mine.chunks.erase({size, index});
  } else {
    mine.chunks[{size, index}] = what;
  }
}

}  // namespace

size_t chunk_size(size_t n) { return ((n + 7) & ~size_t{1023}) + 1024; }

uint32_t stamp_of(const msg_record& record) {
  return uint32_t{record.stamp[0]} | (uint32_t{record.stamp[1]} << 8) |
         (uint32_t{record.stamp[2]} << 16);
}

void set_stamp(msg_record& record, uint32_t stamp) {
  for (uint8_t& byte : record.stamp) {
    byte = static_cast<uint8_t>(stamp);
    stamp >>= 8;
  }
}

storage acquire_storage(size_t n) {
  const pool p = pool_for(n);
  if (!p) return {};
  int32_t taken = kNoChunk;
  {
    spin_lock guard(p.header->lock);
    std::lock_guard hold(guard);
    initialise(*p.header);
    const uint8_t head = checked_link(shared::load(p.header->head), "head");
    if (head != kNoChunk) {
      shared::store(p.header->head, checked_link(shared::load(p.header->next[head]), "next"));
      taken = head;
    } else {
      shared::store(p.header->head, kNoChunk);
    }
  }
  if (taken == kNoChunk) return {};
  // No stamp while the bytes are written: a receiver that looks at the chunk meanwhile (for a
  // message that was in it before) sees that it does not hold its message.
  shared::store(p.word(taken), uint64_t{0}, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  return {taken, p.chunk_at(taken) + kHolderBytes, next_stamp()};
}

void* find_storage(int32_t index, size_t n) {
  if (!valid_index(index)) {
    std::fprintf(stderr, "[find_storage] id is invalid: id = %ld, size = %zd\n",
                 static_cast<long>(index), n);
    return nullptr;
  }
  const pool p = pool_for(n);
  return p ? p.chunk_at(index) + kHolderBytes : nullptr;
}

chunk_read read_storage(int32_t index, size_t n, uint32_t stamp, uint32_t own_id, void* to) {
  auto* data = static_cast<char*>(find_storage(index, n));
  if (data == nullptr) return chunk_read::missing;
  // A stamp of 0 is that of a chunk being filled or of a fresh pool: a record without one (from
  // a peer that does not stamp; every program on this bus does) cannot be checked.
  if (stamp == 0) return chunk_read::stale;
  uint64_t& word = *reinterpret_cast<uint64_t*>(data - kHolderBytes);
  const uint64_t before = shared::load(word);
  if (stamp_in(before) != stamp || (holders_in(before) & own_id) == 0) return chunk_read::stale;
  shared::copy_from(to, data, n);
  // A writer clears the stamp before it changes the bytes: the copy is whole only when the
  // stamp is still there after it.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (stamp_in(shared::load(word, std::memory_order_relaxed)) != stamp) return chunk_read::stale;
  if (drop_holders(word, stamp, own_id)) free_chunk(pool_for(n), index);
  return chunk_read::copied;
}

void release_storage(int32_t index, size_t n) {
  if (!valid_index(index)) {
    std::fprintf(stderr, "[release_storage] id is invalid: id = %ld, size = %zd\n",
                 static_cast<long>(index), n);
    return;
  }
  const pool p = pool_for(n);
  if (!p) return;
  shared::store(p.word(index), uint64_t{0});
  free_chunk(p, index);
}

void clear_message(const msg_record& record, uint32_t unread) {
  int32_t index = 0;
  size_t size = 0;
  if (record.storage == 0 || unread == 0 || !chunk_of(record, index, size, "clear_message")) {
    return;
  }
  if (!valid_index(index)) {
    std::fprintf(stderr, "[clear_message] id is invalid: id = %ld, size = %zd\n",
                 static_cast<long>(index), size);
    return;
  }
  const pool p = pool_for(size);
  if (p && drop_holders(p.word(index), stamp_of(record), unread)) free_chunk(p, index);
}

void* chunk_storages(size_t chunk_size) {
  static std::mutex lock;
  // Kept until the process ends: other threads may be using a pool's memory at any time.
  static auto* pools = new std::map<size_t, shm::handle>;
  std::lock_guard hold(lock);
  shm::handle& region = (*pools)[chunk_size];
  if (region.valid() && region.faulted()) {
    // Its file shrank. The mapping stays (another thread may still be touching it, and each such
    // access fails cleanly), but the name is let go and the pool opened afresh.
    std::fprintf(stderr, "[chunk_storages] pool of chunk size %zu lost, opened again\n", chunk_size);
    region.abandon();
  }
  if (!region.valid() &&
      !region.acquire(names::chunk_pool(chunk_size), names::chunk_pool_size(chunk_size), true)) {
    std::fprintf(stderr, "[chunk_storages] chunk_shm.id_info_.acquire failed: chunk_size = %zd\n",
                 chunk_size);
    return nullptr;
  }
  return region.get();
}

void chunk_events::dropped(const msg_record& record, uint32_t readers) {
  clear_message(record, readers);
}

void chunk_events::publishing(const msg_record& record, uint32_t readers) {
  int32_t index = 0;
  size_t size = 0;
  if (record.storage == 0 || !chunk_of(record, index, size, "publish_storage")) return;
  const pool p = pool_for(size);
  if (!p || !valid_index(index)) return;
  const uint32_t stamp = stamp_of(record);
  // After the bytes (release order): the stamp tells receivers that the message is whole.
  shared::store(p.word(index), chunk_word(stamp, readers));
  remember_published(size, index, {stamp, readers & ~own_receivers_});
}

}  // namespace ipc
