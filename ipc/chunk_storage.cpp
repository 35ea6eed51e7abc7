#include "ipc/chunk_storage.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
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

constexpr size_t kHolderBytes = 8;  // the receivers mask and 4 reserved bytes before the message

// A pool's chunks of one size.
struct pool {
  pool_header* header = nullptr;
  size_t chunk = 0;

  explicit operator bool() const { return header != nullptr; }
  char* chunk_at(int32_t index) const {
    return reinterpret_cast<char*>(header) + sizeof(pool_header) +
           static_cast<size_t>(index) * chunk;
  }
  uint32_t& holders(int32_t index) const { return *reinterpret_cast<uint32_t*>(chunk_at(index)); }
};

pool pool_for(size_t n) {
  if (n == 0 || n > max_message_size) return {};
  const size_t size = chunk_size(n);
  return {static_cast<pool_header*>(chunk_storages(size)), size};
}

bool valid_index(int32_t index) { return index >= 0 && index < chunks_per_pool; }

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

// Clears `bits` from the chunk's holders; true for the one update that takes them to zero.
bool drop_holders(const pool& p, int32_t index, uint32_t bits) {
  uint32_t& holders = p.holders(index);
  uint32_t old = shared::load(holders);
  uint32_t next;
  do {
    if ((old & bits) == 0) return false;
    next = old & ~bits;
  } while (!shared::compare_exchange(holders, old, next));
  return next == 0;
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

// How long a process that ends waits for the receivers of the chunks it published.
constexpr std::chrono::seconds kReadersPatience(5);

// The chunks this process published whose receivers may not have copied them out yet, as
// (message size, index).
struct published_chunks {
  std::mutex lock;
  std::set<std::pair<size_t, int32_t>> chunks;  // guarded by `lock`
};

published_chunks& published() {
  // Never destroyed: it is read while the process ends.
  static auto* const chunks = new published_chunks;
  return *chunks;
}

// The published chunks some receiver still holds; forgets the others.
size_t unread_published_chunks() {
  published_chunks& mine = published();
  std::lock_guard hold(mine.lock);
  for (auto it = mine.chunks.begin(); it != mine.chunks.end();) {
    bool held = false;
    try {
      const pool p = pool_for(it->first);
      held = p && shared::load(p.holders(it->second)) != 0;
    } catch (const region_invalid&) {
    }
    it = held ? std::next(it) : mine.chunks.erase(it);
  }
  return mine.chunks.size();
}

// Runs before the process's named objects are released at its end. A receiver maps a pool only
// when it first reads from it, so a pool whose last holder ends takes the messages in it that
// were sent but not yet read along with its name: the end waits, bounded, until the receivers
// have taken every chunk this process published (a receiver that was killed or stopped keeps
// its hold until the bound).
void wait_for_readers() {
  const auto deadline = std::chrono::steady_clock::now() + kReadersPatience;
  while (const size_t unread = unread_published_chunks()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "[chunk_storage] %zu messages still unread by their receivers at exit\n",
                   unread);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Remembers a chunk this process published, for wait_for_readers.
void remember_published(size_t size, int32_t index) {
  static std::once_flag hooked;
  std::call_once(hooked, [] { platform::named::RunBeforeRelease(&wait_for_readers); });
  published_chunks& mine = published();
  std::lock_guard hold(mine.lock);
  mine.chunks.emplace(size, index);
}

class chunk_accounting final : public ring_events {
 public:
  void dropped(const msg_record& record, uint32_t readers) override { clear_message(record, readers); }

  void publishing(const msg_record& record, uint32_t readers) override {
    int32_t index = 0;
    size_t size = 0;
    if (record.storage == 0 || !chunk_of(record, index, size, "publish_storage")) return;
    const pool p = pool_for(size);
    if (!p || !valid_index(index)) return;
    shared::store(p.holders(index), readers);
    if (readers != 0) remember_published(size, index);
  }
};

}  // namespace

size_t chunk_size(size_t n) { return ((n + 7) & ~size_t{1023}) + 1024; }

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
  return {taken, p.chunk_at(taken) + kHolderBytes};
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

void recycle_storage(int32_t index, size_t n, uint32_t own_id) {
  if (!valid_index(index)) {
    std::fprintf(stderr, "[recycle_storage] id is invalid: id = %ld, size = %zd\n",
                 static_cast<long>(index), n);
    return;
  }
  const pool p = pool_for(n);
  if (p && drop_holders(p, index, own_id)) free_chunk(p, index);
}

void release_storage(int32_t index, size_t n) {
  if (!valid_index(index)) {
    std::fprintf(stderr, "[release_storage] id is invalid: id = %ld, size = %zd\n",
                 static_cast<long>(index), n);
    return;
  }
  const pool p = pool_for(n);
  if (p) free_chunk(p, index);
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
  if (p && drop_holders(p, index, unread)) free_chunk(p, index);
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

ring_events& chunk_events() {
  static chunk_accounting events;
  return events;
}

}  // namespace ipc
