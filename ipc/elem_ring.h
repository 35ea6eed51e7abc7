#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The broadcast ring of a channel: 256 slots of one 80-byte record each in a shared-memory region,
// written by any number of writers in any processes and read by up to 32 receivers, each of which
// reads every record written after it connected. The byte layout is shared with every program on
// the bus. A fresh, all-zero region is a valid empty ring.
namespace ipc {

// One message record (80 bytes). Records are filled and read by the message layer
// (ipc/message.h).
struct msg_record {
  uint32_t sender_id;  // connection id of the sending connection
  uint32_t msg_id;     // message id; every record of one message has the same
  // Bytes of the message after this record's 64; zero or negative on a message's last record,
  // where 64 + remain payload bytes are used.
  int32_t remain;
  uint8_t storage;  // 1: the payload holds a chunk index (ipc/chunk_storage.h), not message bytes
  // With `storage`: the stamp of the chunk's message (ipc/chunk_storage.h), 24 bits,
  // little-endian; zero otherwise.
  uint8_t stamp[3];
  uint8_t data[64];  // payload, zero-padded
};
static_assert(sizeof(msg_record) == 80);

// What the ring tells the owner of resources that records name (the chunk pools).
class ring_events {
 public:
  // The receivers in `readers` will never read `record`: its slot is being written again (a
  // writer calls this on the slot it has claimed), or they are not its readers after all (a
  // receiver that connects takes its bit off the records of the bit's previous holder).
  virtual void dropped(const msg_record& record, uint32_t readers) = 0;
  // `record` is about to become readable by exactly the receivers in `readers`; the writer calls
  // this on the slot it has claimed.
  virtual void publishing(const msg_record& record, uint32_t readers) = 0;

 protected:
  ~ring_events() = default;
};

enum class pop_result {
  nothing,  // no new record for this receiver yet
  record,   // a record was read
  // The next record's slot is claimed by a writer that has not made the record readable yet
  // (see give_up).
  claimed,
  // Writers have overwritten the slot this receiver was to read next, or the write cursor is
  // more than a ring ahead of the read cursor: it lost records.
  lapped,
};

// The ring region itself; map it and use it in place. Every access to it goes through
// ipc/shared_access.h, so each operation throws region_invalid when the region has gone.
//
// Slot states, by the slot's `commit` word, for write index w (all index arithmetic is modulo
// 2^32; commit values are 64-bit):
//   0                      never written
//   w + 256 (zero-extended) released: every receiver the record of index w was written for has
//                          read it, and index w + 256 may be written
//   ~w                     written: the record of index w is readable
//   (pid << 32) | w        claimed for index w by a writer in process pid, which is filling it
//   ((pid | 2^31) << 32) | w  given up for index w: the record of w is never readable, and its
//                          writer's send fails. The writer (in process pid) may still be about
//                          to write into the slot, so nobody writes it again while pid runs.
// `read_state` bits 0-31 are the receivers that still have to read the slot's record, bits 32-55
// count changes of the word (modulo 2^24), bits 56-63 hold the epoch byte of the write.
//
// A record that a writer has made readable is read by every receiver it was written for that
// stays connected: no writer overwrites it while such a receiver has not read it. A forced push
// evicts only receivers that have left a record unread, without any change, for
// spin_lock::takeover_after.
struct elem_ring {
  static constexpr uint32_t slot_count = 256;
  static constexpr size_t payload_size = 64;
  static constexpr uint64_t epoch_unit = uint64_t{1} << 56;

  struct slot {
    msg_record record;
    uint64_t read_state;
    uint64_t commit;
  };

  // Header.
  uint32_t connections;  // one bit per connected receiver
  int32_t lock;          // spin lock guarding initialisation (ipc/spin_lock.h)
  uint8_t constructed;   // 1 once initialised
  uint8_t reserved1[55];
  uint32_t write_cursor;  // index of the next record to write
  uint8_t reserved2[60];
  // Only the top byte is used: every forced push and every receiver's connect adds 2^56. It is
  // written into each slot's read state for peers that let the records of earlier epochs be
  // overwritten; this ring's own writers go by the receivers' bits alone.
  uint64_t epoch;
  uint8_t reserved3[56];
  slot slots[slot_count];
  uint8_t reserved4[64];

  // Initialises the header once per region; every connection calls it after mapping the ring.
  // A header whose fields are out of their ranges (written by someone outside the protocol) is
  // reset under the ring's lock: the receivers connected then connect again.
  void init();
  // The write cursor: the index of the next record to be written.
  uint32_t write_index() const;

  // Takes the lowest free receiver bit as `id` and sets `cursor` to the write cursor, so the
  // receiver reads only records written from now on. Records written before may still name the
  // bit from its previous holder, which left without reading them: the bit is taken off them
  // (told to `events` as dropped), so that they hold no writer back on this receiver's account.
  // A receiver that has an id keeps it and its cursor. False when all 32 bits are taken.
  bool connect_receiver(uint32_t& id, uint32_t& cursor, ring_events* events = nullptr);
  // Gives up the receiver bit `id` (when not 0) and sets `id` to 0.
  void disconnect_receiver(uint32_t& id);

  // Writes one record unless no receiver is connected or the ring is full: the slot to write
  // still holds a record that a connected receiver has not read, or another writer's claim.
  // True once the record is readable.
  bool push(const msg_record& record, ring_events* events = nullptr);
  // Writes one record. Receivers that leave the record in its way unread for
  // spin_lock::takeover_after are evicted (cleared from `connections`), each eviction printed as
  // "force_push: k = <k>, cc = <cc>, rem_cc = <evicted>" on standard output; another writer's
  // claim of the slot that stays that long is given up (that writer's send fails) and the slot
  // left to it. False when no receiver is left, when no slot could be had within three times
  // that long (the ring's words kept changing), or when this writer's own claim was given up.
  bool force_push(const msg_record& record, ring_events* events = nullptr);

  // Reads the next record for receiver `id` at `cursor`, skipping records it was not counted
  // among the readers of (written while it connected) and records given up.
  pop_result pop(uint32_t id, uint32_t& cursor, msg_record& record);
  // Gives up the record of index `cursor` when a writer still has its slot claimed (pop said
  // claimed) and its process has ended, or, with `writer_runs`, even though it still runs: that
  // writer's send fails, and receivers skip the record. True when given up.
  bool give_up(uint32_t cursor, bool writer_runs);

 private:
  struct claim;
  enum class claim_result;
  // A claim whose commit word is `give_up_claim` is given up even though its writer runs (0:
  // none). Retries end at `give_up_at`.
  claim_result try_claim(bool force, uint64_t give_up_claim,
                         std::chrono::steady_clock::time_point give_up_at, claim& out);
  bool write(bool force, const msg_record& record, ring_events* events);
  void forget_reader(slot& s, uint32_t reader, uint32_t cursor, ring_events* events);
};

static_assert(sizeof(elem_ring) == 24832);
static_assert(offsetof(elem_ring, write_cursor) == 64);
static_assert(offsetof(elem_ring, epoch) == 128);
static_assert(offsetof(elem_ring, slots) == 192);
static_assert(sizeof(elem_ring::slot) == 96);

}  // namespace ipc
