#include "ipc/elem_ring.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ipc/shared_access.h"
#include "ipc/spin_lock.h"

namespace ipc {
namespace {

constexpr uint64_t kTopMask = 0xFF00000000000000;
constexpr uint64_t kCounterMask = 0x00FFFFFF00000000;
constexpr uint64_t kCounterUnit = uint64_t{1} << 32;
// How long a forced write waits for another live writer's claim of its slot to end, and for the
// receivers it evicts to stay away. A claim is held for a few instructions; one that stays this
// long belongs to a writer that hangs, or was written by someone outside the protocol, and is
// taken over like a lock whose holder stays (ipc/spin_lock.h).
constexpr auto kClaimPatience = spin_lock::takeover_after;

uint32_t pending(uint64_t state) { return static_cast<uint32_t>(state); }

// The read state of a slot just claimed: the epoch byte of `epoch`, the change counter of `old`
// advanced by one, and `readers` pending.
uint64_t claimed_state(uint64_t old, uint64_t epoch, uint32_t readers) {
  return (epoch & kTopMask) | ((old + kCounterUnit) & kCounterMask) | readers;
}

// `state` with `reader` no longer pending.
uint64_t read_state_after(uint64_t state, uint32_t reader) {
  return (state & kTopMask) | ((state + kCounterUnit) & kCounterMask) | (pending(state) & ~reader);
}

uint64_t written(uint32_t index) { return ~uint64_t{index}; }
uint64_t released(uint32_t index) { return uint64_t{index + elem_ring::slot_count}; }
uint64_t claimed(uint32_t index, int32_t pid) {
  return (uint64_t{static_cast<uint32_t>(pid)} << 32) | index;
}

bool is_claim(uint64_t commit) {
  const auto high = static_cast<uint32_t>(commit >> 32);
  return high != 0 && high != UINT32_MAX;
}

int32_t claimer(uint64_t commit) { return static_cast<int32_t>(commit >> 32); }

// The record's fields before its reserved bytes, which are never written.
constexpr size_t kRecordHead = offsetof(msg_record, reserved);

void read_record(msg_record& to, const msg_record& shared_record) {
  shared::copy_from(&to, &shared_record, kRecordHead);
  shared::copy_from(to.data, shared_record.data, sizeof to.data);
}

void write_record(msg_record& shared_record, const msg_record& from) {
  shared::copy_to(&shared_record, &from, kRecordHead);
  shared::copy_to(shared_record.data, from.data, sizeof from.data);
}

// The header as a fresh ring or a live one can have it. Anything else was written by someone
// outside the protocol, and would keep every later peer out (all receiver bits "taken", the ring
// never initialised).
bool header_in_range(const elem_ring& ring) {
  uint8_t header[offsetof(elem_ring, slots)];
  shared::copy_from(header, &ring, sizeof header);
  auto zero = [&](size_t from, size_t to) {
    return std::all_of(header + from, header + to, [](uint8_t b) { return b == 0; });
  };
  uint64_t epoch = 0;
  std::memcpy(&epoch, header + offsetof(elem_ring, epoch), sizeof epoch);
  const uint8_t built = header[offsetof(elem_ring, constructed)];
  return built <= 1 && (epoch & ~kTopMask) == 0 &&
         zero(offsetof(elem_ring, reserved1), offsetof(elem_ring, write_cursor)) &&
         zero(offsetof(elem_ring, reserved2), offsetof(elem_ring, epoch)) &&
         zero(offsetof(elem_ring, reserved3), sizeof header);
}

}  // namespace

struct elem_ring::claim {
  uint32_t index = 0;    // the write index the slot is claimed for
  uint32_t readers = 0;  // the receivers the new record is written for
  uint32_t unread = 0;   // the receivers that had not read the slot's previous record
  bool account = false;  // whether the previous record was a complete, readable one
  uint32_t blocked = 0;  // the receivers that block the write (claim_result::blocked)
};

enum class elem_ring::claim_result {
  claimed,
  no_receiver,
  full,     // push only: a connected receiver has not read the record in the way
  blocked,  // force_push only: evict `blocked`, then try again
  busy,     // another live writer has claimed the slot for an earlier lap and not finished
  contended,  // the ring's words kept changing under the attempts until the patience ran out
};

void elem_ring::init() {
  if (shared::load(constructed) == 1 && header_in_range(*this)) return;
  spin_lock guard(lock);
  std::lock_guard hold(guard);
  if (shared::load(constructed) == 0 && header_in_range(*this)) {
    shared::store(connections, 0u);
    shared::store(constructed, uint8_t{1});
  } else if (!header_in_range(*this)) {
    // Reset under the lock. The receivers connected now lose their bits and connect again by
    // themselves; the new epoch keeps the slots' old pending bits from holding writers back.
    std::fprintf(stderr, "elem_ring: header out of range, reset\n");
    const uint64_t era = shared::load(epoch);
    const uint8_t zeros[64] = {};
    shared::copy_to(reserved1, zeros, sizeof reserved1);
    shared::copy_to(reserved2, zeros, sizeof reserved2);
    shared::copy_to(reserved3, zeros, sizeof reserved3);
    shared::store(epoch, (era & kTopMask) + epoch_unit);
    shared::store(connections, 0u);
    shared::store(constructed, uint8_t{1});
  }
}

uint32_t elem_ring::write_index() const { return shared::load(write_cursor); }

bool elem_ring::connect_receiver(uint32_t& id, uint32_t& cursor) {
  if (id != 0) return true;
  for (unsigned k = 0;; yield(k)) {
    uint32_t current = shared::load(connections);
    if (current == UINT32_MAX) return false;
    const uint32_t next = current | (current + 1);  // sets the lowest clear bit
    if (shared::compare_exchange(connections, current, next)) {
      id = current ^ next;
      break;
    }
  }
  // Slots may still name this bit from its previous holder, who left without reading them; a new
  // epoch keeps those records from holding writers back on this receiver's account.
  shared::fetch_add(epoch, epoch_unit);
  cursor = shared::load(write_cursor);
  return true;
}

void elem_ring::disconnect_receiver(uint32_t& id) {
  if (id == 0) return;
  const uint32_t bit = id;
  id = 0;
  shared::fetch_and(connections, ~bit);
}

// A slot is claimed for index w by replacing its commit word with the claim mark (one
// compare-and-swap, so only one writer wins); then the writer takes the read state over, moves the
// write cursor on, fills the record and commits. A writer that finds the slot at the cursor
// claimed moves the cursor on itself, so a writer that dies right after claiming blocks nobody.
elem_ring::claim_result elem_ring::try_claim(bool force, bool take_over,
                                             std::chrono::steady_clock::time_point give_up,
                                             claim& out) {
  const auto self = static_cast<int32_t>(getpid());
  for (unsigned k = 0;; yield(k)) {
    // Retries follow changes that other writers made meanwhile; the ring's words can also be
    // changed without end by someone outside the protocol.
    if (k != 0 && std::chrono::steady_clock::now() >= give_up) return claim_result::contended;
    uint64_t era = shared::load(epoch);
    const uint32_t receivers = shared::load(connections);
    if (receivers == 0) return claim_result::no_receiver;
    uint32_t index = shared::load(write_cursor);
    slot& s = slots[index % slot_count];
    const uint64_t seen_state = shared::load(s.read_state);
    const uint64_t seen_commit = shared::load(s.commit);
    if (shared::load(write_cursor) != index) continue;  // another writer moved on

    bool account = false;
    if (is_claim(seen_commit)) {
      if (static_cast<uint32_t>(seen_commit) == index) {
        uint32_t at = index;
        shared::compare_exchange(write_cursor, at, index + 1);
        continue;
      }
      if (!take_over && process_running(claimer(seen_commit))) return claim_result::busy;
      // Its writer died while filling the slot in an earlier lap, or has held it for longer than
      // any writer fills a slot. What it did to the chunk accounting is unknown, so nothing is
      // accounted: a chunk may stay held, none is freed twice.
      // The receivers that waited for its record are a lap behind now and connect again; a new
      // epoch keeps the records they have not read from holding writers back meanwhile.
      era = shared::fetch_add(epoch, epoch_unit) + epoch_unit;
    } else {
      const bool previous = seen_commit == written(index - slot_count);
      const bool free = seen_commit == 0 || seen_commit == released(index - slot_count);
      // Only the unread record of the previous lap holds readers; pending bits beside any other
      // commit word mean nothing (a ring damaged by someone outside the protocol) and must not
      // evict anyone.
      uint32_t blocking = previous ? pending(seen_state) & receivers : 0;
      // For a plain push, records of an earlier epoch hold nobody back.
      if (!force && (seen_state & kTopMask) != (era & kTopMask)) blocking = 0;
      if (blocking != 0) {
        out.blocked = blocking;
        return force ? claim_result::blocked : claim_result::full;
      }
      // Neither readable for the previous lap nor released: only a damaged ring looks like this.
      if (!previous && !free && !force) return claim_result::full;
      account = previous;
    }

    uint64_t expected = seen_commit;
    if (!shared::compare_exchange(s.commit, expected, claimed(index, self))) continue;
    uint64_t old = shared::load(s.read_state);
    while (!shared::compare_exchange(s.read_state, old, claimed_state(old, era, receivers))) {
    }
    // A helping writer may have moved the cursor on already.
    uint32_t at = index;
    shared::compare_exchange(write_cursor, at, index + 1);
    out.index = index;
    out.readers = receivers;
    out.unread = pending(old);
    out.account = account;
    return claim_result::claimed;
  }
}

bool elem_ring::write(bool force, const msg_record& record, ring_events* events) {
  // Every value this loop acts on comes from shared memory, where anyone may write anything, so
  // a write ends by the clock: past its patience a forced write takes a claim over, or gives up
  // when evicted receivers keep coming back to the slot.
  const auto patience_ends = std::chrono::steady_clock::now() + kClaimPatience;
  claim c;
  unsigned k = 0;
  bool take_over = false;
  for (unsigned attempt = 0;; ++attempt) {
    switch (try_claim(force, take_over, patience_ends, c)) {
      case claim_result::claimed: break;
      case claim_result::no_receiver:
      case claim_result::full:
      case claim_result::contended: return false;
      case claim_result::blocked: {
        if (std::chrono::steady_clock::now() >= patience_ends) return false;
        const uint32_t receivers = shared::load(connections);
        std::printf("force_push: k = %u, cc = %u, rem_cc = %u\n", attempt, receivers, c.blocked);
        shared::fetch_and(connections, ~c.blocked);
        continue;
      }
      case claim_result::busy:
        if (!force) return false;
        if (std::chrono::steady_clock::now() >= patience_ends) {
          take_over = true;
        } else {
          yield(k);
        }
        continue;
    }
    break;
  }

  slot& s = slots[c.index % slot_count];
  msg_record out = record;
  bool accounted = true;
  if (events != nullptr) {
    try {
      if (c.account && c.unread != 0) {
        msg_record old{};
        read_record(old, s.record);
        events->overwritten(old, c.unread);
      }
      events->publishing(record, c.readers);
    } catch (const region_invalid&) {
      // A chunk pool has gone. The claimed slot is still filled and committed, so that no claim
      // is left behind, but with a record of no bytes, which every receiver drops.
      out = msg_record{};
      out.sender_id = record.sender_id;
      out.msg_id = record.msg_id;
      out.remain = -static_cast<int32_t>(payload_size);
      accounted = false;
    }
  }
  uint64_t expected = claimed(c.index, static_cast<int32_t>(getpid()));
  // A claim taken from this process (it held the slot too long) leaves the slot to the writer
  // that took it, whose record must not be overwritten.
  if (shared::load(s.commit) != expected) return false;
  write_record(s.record, out);
  // Fails only when the claim was taken from this process meanwhile.
  return shared::compare_exchange(s.commit, expected, written(c.index)) && accounted;
}

bool elem_ring::push(const msg_record& record, ring_events* events) {
  return write(false, record, events);
}

bool elem_ring::force_push(const msg_record& record, ring_events* events) {
  shared::fetch_add(epoch, epoch_unit);
  return write(true, record, events);
}

// A reader first checks that the slot holds the record of its cursor, copies it, and then clears
// its bit in the read state. It loads the read state before the commit word each time: a writer
// replaces the commit word before it touches the read state, so when the commit word still shows
// the record, the read state loaded before it is the record's own, and a successful
// compare-and-swap from it proves that no writer took the slot while the copy was made.
pop_result elem_ring::pop(uint32_t id, uint32_t& cursor, msg_record& record) {
  for (uint32_t skipped = 0; skipped <= slot_count; ++skipped) {
    const uint32_t index = cursor;
    slot& s = slots[index % slot_count];
    const uint64_t seen_commit = shared::load(s.commit);
    if (seen_commit != written(index)) {
      if (seen_commit == released(index)) {
        // Read by everyone it was written for; this receiver connected while it was written.
        cursor = index + 1;
        continue;
      }
      // Writers more than a whole ring ahead (or a cursor moved by someone outside the
      // protocol): the records this receiver was to read are gone. Within one ring the slot
      // cannot have been written again, whatever its commit word says.
      const uint32_t ahead = shared::load(write_cursor) - index;
      return ahead > slot_count ? pop_result::lapped : pop_result::nothing;
    }

    msg_record copy{};
    read_record(copy, s.record);
    for (;;) {
      uint64_t seen = shared::load(s.read_state);
      if (shared::load(s.commit) != written(index)) return pop_result::lapped;
      if ((pending(seen) & id) == 0) break;  // not among its readers: skip it
      const uint64_t next = read_state_after(seen, id);
      if (shared::compare_exchange(s.read_state, seen, next)) {
        if (pending(next) == 0) {
          uint64_t expected = written(index);
          shared::compare_exchange(s.commit, expected, released(index));
        }
        cursor = index + 1;
        record = copy;
        return pop_result::record;
      }
    }
    cursor = index + 1;
  }
  return pop_result::nothing;
}

}  // namespace ipc
