#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/elem_ring.h"

// Shared pools for messages longer than one record. A message of n bytes may travel in a chunk
// of the pool of chunk size chunk_size(n); only the chunk's index then goes through the ring, and
// receivers copy it out. Pools are named objects in the Global namespace, each of
// 32 chunks behind a 40-byte header (free list, its spin lock); a chunk starts with the mask of the
// receivers that still hold it and the stamp of the message in it. The layouts are shared with
// every program on the bus; every index, link and size read from them is checked before use, and
// every access goes through ipc/shared_access.h (region_invalid when a pool's file has shrunk; the
// pool is then opened afresh by the next chunk_storages).
//
// Each publish of a chunk has a stamp (24 bits, never 0), carried by the chunk and by the record
// that names it. A pool's name goes with its last holder, and a pool opened afresh is empty, so
// a receiver that opens the pool of a record only after its sender has ended may find anything
// in the chunk; a chunk may also have been given to another message. A receiver copies a chunk's
// bytes out only while the chunk carries the record's stamp, and drops the message otherwise: it
// never hands out bytes that were not the sender's.
namespace ipc {

// The largest message the channel layer sends or accepts.
inline constexpr size_t max_message_size = size_t{16} << 20;
inline constexpr int32_t chunks_per_pool = 32;

// A multiple of 1024 of at least n + 8 bytes: ((n + 7) with its low 10 bits cleared) + 1024.
size_t chunk_size(size_t n);

// The stamp a record carries in its stamp bytes, and setting it.
uint32_t stamp_of(const msg_record& record);
void set_stamp(msg_record& record, uint32_t stamp);

struct storage {
  int32_t index = 0;
  void* data = nullptr;  // the chunk's message bytes; null when no chunk was free
  uint32_t stamp = 0;    // the stamp of this publish, for the record that names the chunk
};

// Takes a free chunk for a message of n bytes (1 to max_message_size) and a new stamp for it. The
// chunk carries no stamp until the record naming it (with `stamp`) is written through the ring
// with chunk_events; a chunk whose record is never written goes back with release_storage.
storage acquire_storage(size_t n);
// The message bytes of chunk `index` in the pool for n-byte messages, or null.
void* find_storage(int32_t index, size_t n);

enum class chunk_read {
  copied,   // the message is copied out, and the receiver's hold on the chunk has ended
  missing,  // no such chunk: the index is invalid, or the pool cannot be had
  stale,    // the chunk does not hold the message (any more)
};

// Copies the n-byte message of the publish `stamp` out of chunk `index` into `to` for receiver
// `own_id`, and ends that receiver's hold on the chunk (the update that clears the last hold
// returns the chunk to the free list). Stale when the chunk does not carry `stamp` with `own_id`
// among its holders, before and after the copy: `to` then holds nothing of use, and no hold
// changes.
chunk_read read_storage(int32_t index, size_t n, uint32_t stamp, uint32_t own_id, void* to);
// Returns a chunk that no readable record names to the free list at once.
void release_storage(int32_t index, size_t n);
// `record`, when it names a chunk that still holds its message, will not be read by the
// receivers in `unread`: their bits are cleared, and the update that clears the last one frees
// the chunk.
void clear_message(const msg_record& record, uint32_t unread);

// The memory of the pool with chunks of `chunk_size` bytes, mapped on first use and kept until the
// process ends; null when it cannot be had.
void* chunk_storages(size_t chunk_size);

// The ring events of records that name chunks: a written record stamps its chunk and marks it as
// held by its readers, a dropped one releases the holds of the receivers that will not read it.
// A process that ends waits, a bounded time, until the receivers of other processes have copied
// out the messages it published; `own_receivers` are the receiver bits that this process holds
// on the ring written to, which it never waits for.
class chunk_events final : public ring_events {
 public:
  explicit chunk_events(uint32_t own_receivers = 0) : own_receivers_(own_receivers) {}

  void dropped(const msg_record& record, uint32_t readers) override;
  void publishing(const msg_record& record, uint32_t readers) override;

 private:
  uint32_t own_receivers_;
};

}  // namespace ipc
