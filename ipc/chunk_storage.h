#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/elem_ring.h"

// Shared pools for messages longer than one record. A message of n bytes may travel in a chunk
// of the pool of chunk size chunk_size(n); only the chunk's index then goes through the ring, and
// receivers copy it out. Pools are named objects in the Global namespace, each of
// 32 chunks behind a 40-byte header (free list, its spin lock); a chunk starts with the mask of the
// receivers that still hold it. The layouts are shared with every program on the bus; every index,
// link and size read from them is checked before use, and every access goes through
// ipc/shared_access.h (region_invalid when a pool's file has shrunk; the pool is then opened
// afresh by the next chunk_storages).
namespace ipc {

// The largest message the channel layer sends or accepts.
inline constexpr size_t max_message_size = size_t{16} << 20;
inline constexpr int32_t chunks_per_pool = 32;

// A multiple of 1024 of at least n + 8 bytes: ((n + 7) with its low 10 bits cleared) + 1024.
size_t chunk_size(size_t n);

struct storage {
  int32_t index = 0;
  void* data = nullptr;  // the chunk's message bytes; null when no chunk was free
};

// Takes a free chunk for a message of n bytes (1 to max_message_size). It stays unreadable until
// the record naming it is written through the ring with chunk_events(); a chunk whose record is
// never written goes back with release_storage.
storage acquire_storage(size_t n);
// The message bytes of chunk `index` in the pool for n-byte messages, or null.
void* find_storage(int32_t index, size_t n);
// The receiver `own_id` is done with the chunk: its bit is cleared, and the update that clears
// the last one returns the chunk to the free list.
void recycle_storage(int32_t index, size_t n, uint32_t own_id);
// Returns a chunk that no record names to the free list at once.
void release_storage(int32_t index, size_t n);
// `record`, when it names a chunk, will not be read by the receivers in `unread`: their bits are
// cleared, and the update that clears the last one frees the chunk.
void clear_message(const msg_record& record, uint32_t unread);

// The memory of the pool with chunks of `chunk_size` bytes, mapped on first use and kept until the
// process ends; null when it cannot be had.
void* chunk_storages(size_t chunk_size);

// The ring events of records that name chunks: a written record marks its chunk as held by its
// readers, a dropped one releases the holds of the receivers that will not read it.
ring_events& chunk_events();

}  // namespace ipc
