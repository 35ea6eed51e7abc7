#include "ipc/message.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "ipc/chunk_storage.h"
#include "ipc/shared_access.h"

namespace ipc {
namespace {

constexpr size_t kPayload = elem_ring::payload_size;
// The reassembly cache is purged when it holds more entries than this...
constexpr size_t kCacheLimit = 1024;
// ...of every entry whose message id is further than this from the new message's.
constexpr uint32_t kIdDistance = 8192;
// The most bytes of unfinished messages a thread keeps: senders choose the sizes.
constexpr size_t kCacheBytes = 4 * max_message_size;

msg_record make_record(uint32_t sender_id, uint32_t msg_id, int64_t remain) {
  msg_record record{};
  record.sender_id = sender_id;
  record.msg_id = msg_id;
  record.remain = static_cast<int32_t>(remain);
  return record;
}

struct partial {
  size_t filled = 0;
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

struct recv_cache {
  std::unordered_map<uint32_t, partial> entries;
  size_t bytes = 0;  // the sizes of the entries' messages

  void erase(std::unordered_map<uint32_t, partial>::iterator at) {
    bytes -= at->second.size;
    entries.erase(at);
  }
};

recv_cache& cache() {
  thread_local recv_cache entries;
  return entries;
}

void free_heap_copy(void* data, size_t) { delete[] static_cast<char*>(data); }

buffer heap_copy(std::unique_ptr<char[]> bytes, size_t size) {
  return buffer(bytes.release(), size, free_heap_copy);
}

// Zero-filled, so bytes of fragments that never arrive read as zero.
std::unique_ptr<char[]> allocate(size_t size) {
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[size]());
  if (!bytes) std::fprintf(stderr, "fail: recv, cannot allocate %zu bytes\n", size);
  return bytes;
}

received finish(buffer message) { return {receive_status::finished, std::move(message)}; }

// A chunk's message is copied out and the chunk given back at once: the pool's memory is shared
// with every process on the bus, which may change or shrink it at any time, so no buffer handed
// to a caller points into it.
received receive_chunk(const msg_record& record, size_t size, uint32_t own_id) {
  int32_t index = 0;
  std::memcpy(&index, record.data, sizeof index);
  std::unique_ptr<char[]> bytes = allocate(size);
  chunk_read read = chunk_read::missing;
  try {
    if (!bytes) {
      clear_message(record, own_id);  // its hold ends all the same
      return {receive_status::lost, {}};
    }
    read = read_storage(index, size, stamp_of(record), own_id, bytes.get());
  } catch (const region_invalid&) {
    std::fprintf(stderr, "fail: recv, the pool of msg_id %u has gone\n", record.msg_id);
    return {receive_status::lost, {}};
  }
  switch (read) {
    case chunk_read::copied: return finish(heap_copy(std::move(bytes), size));
    case chunk_read::missing:
      std::printf("fail: shm::handle for large message. msg_id: %zd, buf_id: %zd, size: %zd\n",
                  static_cast<ssize_t>(record.msg_id), static_cast<ssize_t>(index),
                  static_cast<ssize_t>(size));
      break;
    case chunk_read::stale:
      std::fprintf(stderr,
                   "fail: recv, msg_id %u dropped: chunk %d of the pool for %zu bytes does not "
                   "hold it\n",
                   record.msg_id, index, size);
      break;
  }
  return {receive_status::lost, {}};
}

received receive_fragment(const msg_record& record, size_t size) {
  recv_cache& cached = cache();
  auto& entries = cached.entries;
  if (auto found = entries.find(record.msg_id); found != entries.end()) {
    partial& entry = found->second;
    const size_t room = entry.size - std::min(entry.filled, entry.size);
    const size_t count = std::min(record.remain > 0 ? kPayload : size, room);
    std::memcpy(entry.bytes.get() + entry.filled, record.data, count);
    entry.filled += count;
    if (record.remain > 0) return {};
    buffer message = heap_copy(std::move(entry.bytes), entry.size);
    cached.erase(found);
    return finish(std::move(message));
  }

  if (size <= kPayload) {
    std::unique_ptr<char[]> bytes = allocate(size);
    if (!bytes) return {};
    std::memcpy(bytes.get(), record.data, size);
    return finish(heap_copy(std::move(bytes), size));
  }
  // The first fragment this thread sees of a long message (its first one, or the first after
  // this receiver connected, in which case the message's tail is what arrives).
  if (entries.size() > kCacheLimit) {
    for (auto at = entries.begin(); at != entries.end();) {
      const uint32_t a = at->first;
      const uint32_t b = record.msg_id;
      if ((a > b ? a - b : b - a) > kIdDistance) {
        cached.erase(at++);
      } else {
        ++at;
      }
    }
  }
  if (cached.bytes + size > kCacheBytes) {
    std::fprintf(stderr, "fail: recv, %zu bytes of unfinished messages held; msg_id %u dropped\n",
                 cached.bytes, record.msg_id);
    return {};
  }
  std::unique_ptr<char[]> bytes = allocate(size);
  if (!bytes) return {};
  std::memcpy(bytes.get(), record.data, kPayload);
  try {
    entries.emplace(record.msg_id, partial{kPayload, std::move(bytes), size});
    cached.bytes += size;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fail: recv, cannot keep msg_id %u\n", record.msg_id);
  }
  return {};
}

// Returns a chunk whose record was not written.
void give_back(int32_t index, size_t size) noexcept {
  try {
    release_storage(index, size);
  } catch (const region_invalid&) {
    // The pool has gone, and the chunk with it.
  }
}

}  // namespace

bool write_message(const void* data, size_t size, uint32_t sender_id, uint32_t msg_id,
                   const std::function<bool(const msg_record&)>& write) {
  const auto* bytes = static_cast<const char*>(data);
  storage chunk;
  if (size > kPayload) {
    try {
      chunk = acquire_storage(size);
      if (chunk.data != nullptr) shared::copy_to(chunk.data, bytes, size);
    } catch (const region_invalid&) {
      chunk = {};  // the pool has gone: fragments carry the message
    }
  }
  if (chunk.data != nullptr) {
    msg_record record = make_record(sender_id, msg_id, static_cast<int64_t>(size - kPayload));
    record.storage = 1;
    set_stamp(record, chunk.stamp);
    std::memcpy(record.data, &chunk.index, sizeof chunk.index);
    bool written = false;
    try {
      written = write(record);
    } catch (...) {
      give_back(chunk.index, size);
      throw;
    }
    if (!written) give_back(chunk.index, size);
    return written;
  }
  for (size_t offset = 0; offset < size; offset += kPayload) {
    const size_t count = std::min(kPayload, size - offset);
    msg_record record = make_record(sender_id, msg_id,
                                    static_cast<int64_t>(size - offset) - int64_t{kPayload});
    std::memcpy(record.data, bytes + offset, count);
    if (!write(record)) return false;
  }
  return true;
}

received receive_record(const msg_record& record, uint32_t own_id) {
  const int64_t size = int64_t{kPayload} + record.remain;
  if (size <= 0 || static_cast<uint64_t>(size) > max_message_size) {
    std::fprintf(stderr, "fail: recv, r_size = %lld\n", static_cast<long long>(size));
    return {receive_status::failed, {}};
  }
  if (record.storage != 0) return receive_chunk(record, static_cast<size_t>(size), own_id);
  return receive_fragment(record, static_cast<size_t>(size));
}

void clear_recv_cache() {
  recv_cache& cached = cache();
  cached.entries.clear();
  cached.bytes = 0;
}

}  // namespace ipc
