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
// How long a forced write waits, without any change, for the receivers in its way to read and for
// another writer's claim of its slot to end, before it evicts those receivers or gives the claim
// up. A live receiver reads within far less; a claim is held for a few instructions, and one that
// stays this long belongs to a writer that hangs or is stopped, or was written by someone outside
// the protocol (as with a lock whose holder stays, ipc/spin_lock.h).
constexpr auto kPatience = spin_lock::takeover_after;
// A write that has found no slot within this long gives up: the words it waits on kept changing,
// by other writers that got the slots or by someone outside the protocol.
constexpr auto kWriteLimit = 3 * kPatience;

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

// The high word of a given-up slot's commit word holds its claimer's process id with this bit.
constexpr uint32_t kGivenUp = 0x80000000;

uint32_t high_word(uint64_t commit) { return static_cast<uint32_t>(commit >> 32); }
uint32_t index_of(uint64_t commit) { return static_cast<uint32_t>(commit); }

uint64_t written(uint32_t index) { return ~uint64_t{index}; }
uint64_t released(uint32_t index) { return uint64_t{index + elem_ring::slot_count}; }
uint64_t claimed(uint32_t index, int32_t pid) {
  return (uint64_t{static_cast<uint32_t>(pid)} << 32) | index;
}
uint64_t given_up(uint32_t index, int32_t pid) {
  return (uint64_t{static_cast<uint32_t>(pid) | kGivenUp} << 32) | index;
}

bool is_claim(uint64_t commit) {
  const uint32_t high = high_word(commit);
  return high != 0 && (high & kGivenUp) == 0;
}

bool is_given_up(uint64_t commit) {
  const uint32_t high = high_word(commit);
  return high != UINT32_MAX && (high & kGivenUp) != 0;
}

// The process of a claim or a given-up slot.
int32_t claimer(uint64_t commit) { return static_cast<int32_t>(high_word(commit) & ~kGivenUp); }

// Whether the record of `index` was given up: the slot was given up for that index, or, while
// that index's claim was still there, for the same slot's next index (a writer of the next lap
// found the claim).
bool gave_up(uint64_t commit, uint32_t index) {
  return is_given_up(commit) &&
         (index_of(commit) == index || index_of(commit) == index + elem_ring::slot_count);
}

void read_record(msg_record& to, const msg_record& shared_record) {
  shared::copy_from(&to, &shared_record, sizeof to);
}

void write_record(msg_record& shared_record, const msg_record& from) {
  shared::copy_to(&shared_record, &from, sizeof from);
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
  // What held the write back (blocked, busy): the slot's index and the word that showed it (the
  // read state, or the claim's commit word). Any change of it is progress.
  uint32_t held_at = 0;
  uint64_t held_by = 0;
};

enum class elem_ring::claim_result {
  claimed,
  no_receiver,
  full,       // a connected receiver has not read the record in the way (push), or every slot
              // is given up
  blocked,    // force_push only: the receivers `blocked` have not read the record in the way
  busy,       // another live writer has claimed the slot for an earlier lap and not finished
  contended,  // the ring's words kept changing under the attempts until the time ran out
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

bool elem_ring::connect_receiver(uint32_t& id, uint32_t& cursor, ring_events* events) {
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
  // Peers whose writers let the records of an earlier epoch be overwritten need the new epoch;
  // this ring's writers go by the receivers' bits, which forget_reader puts right.
  shared::fetch_add(epoch, epoch_unit);
  cursor = shared::load(write_cursor);
  for (slot& s : slots) forget_reader(s, id, cursor, events);
  return true;
}

// Takes `reader` off the slot's record when that was written before `cursor`. The read state is
// loaded before the commit word, and a writer replaces the commit word before it touches the read
// state: a successful compare-and-swap from the loaded state proves that no writer took the slot
// meanwhile, so the record copied before it is the one the bit is taken off. Each retry follows a
// change by someone else; a word that never stops changing is left as it is.
void elem_ring::forget_reader(slot& s, uint32_t reader, uint32_t cursor, ring_events* events) {
  for (uint32_t attempt = 0; attempt < slot_count; ++attempt) {
    uint64_t seen = shared::load(s.read_state);
    if ((pending(seen) & reader) == 0) return;
    const uint64_t commit = shared::load(s.commit);
    // Only a readable record's readers hold writers back.
    if (high_word(commit) != UINT32_MAX) return;
    if (static_cast<int32_t>(~index_of(commit) - cursor) >= 0) return;  // this receiver's to read
    msg_record old{};
    read_record(old, s.record);
    if (shared::compare_exchange(s.read_state, seen, read_state_after(seen, reader))) {
      if (events == nullptr) return;
      try {
        events->dropped(old, reader);
      } catch (const region_invalid&) {
        // The pool the record names has gone, and its chunk with it.
      }
      return;
    }
  }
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
// A slot still claimed, or given up, for an earlier lap is skipped: its commit word is replaced by
// a given-up mark for index w, so that a writer that took the old word for index w cannot claim
// the slot any more, and the cursor moves on. It is written again only once the process that
// claimed it has ended.
elem_ring::claim_result elem_ring::try_claim(bool force, uint64_t give_up_claim,
                                             std::chrono::steady_clock::time_point give_up_at,
                                             claim& out) {
  const auto self = static_cast<int32_t>(getpid());
  uint32_t skipped = 0;
  for (unsigned k = 0;; yield(k)) {
    // Retries follow changes that other writers made meanwhile; the ring's words can also be
    // changed without end by someone outside the protocol.
    if (k != 0 && std::chrono::steady_clock::now() >= give_up_at) return claim_result::contended;
    const uint64_t era = shared::load(epoch);
    const uint32_t receivers = shared::load(connections);
    if (receivers == 0) return claim_result::no_receiver;
    const uint32_t index = shared::load(write_cursor);
    slot& s = slots[index % slot_count];
    const uint64_t seen_state = shared::load(s.read_state);
    const uint64_t seen_commit = shared::load(s.commit);
    if (shared::load(write_cursor) != index) continue;  // another writer moved on

    bool account = false;
    if (is_claim(seen_commit) || is_given_up(seen_commit)) {
      if (index_of(seen_commit) == index) {
        // Claimed (or given up) for this very index; the cursor has not been moved on yet.
        uint32_t at = index;
        shared::compare_exchange(write_cursor, at, index + 1);
        continue;
      }
      const int32_t pid = claimer(seen_commit);
      const bool runs = process_running(pid);
      if (is_claim(seen_commit) && runs && seen_commit != give_up_claim) {
        out.held_at = index;
        out.held_by = seen_commit;
        return claim_result::busy;
      }
      if (is_claim(seen_commit) || runs) {
        // Skipped. Receivers that wait for the claimed record find it given up.
        if (++skipped > slot_count) return claim_result::full;  // every slot is given up
        uint64_t expected = seen_commit;
        if (shared::compare_exchange(s.commit, expected, given_up(index, pid))) {
          uint32_t at = index;
          shared::compare_exchange(write_cursor, at, index + 1);
        }
        continue;
      }
      // Given up, and its writer's process has ended: nobody writes into the slot any more. What
      // that writer did to the chunk accounting is unknown, so nothing is accounted: a chunk may
      // stay held, none is freed twice.
    } else {
      const bool previous = seen_commit == written(index - slot_count);
      const bool free = seen_commit == 0 || seen_commit == released(index - slot_count);
      // Only the unread record of the previous lap holds readers; pending bits beside any other
      // commit word mean nothing (a ring damaged by someone outside the protocol) and must not
      // evict anyone.
      const uint32_t blocking = previous ? pending(seen_state) & receivers : 0;
      if (blocking != 0) {
        out.blocked = blocking;
        out.held_at = index;
        out.held_by = seen_state;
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
  // a write ends by the clock. What holds it back is acted on only once it has stayed the same
  // for the patience: a receiver that keeps reading, or a writer that finishes its claim, is
  // never evicted or given up.
  using clock = std::chrono::steady_clock;
  const auto limit = clock::now() + kWriteLimit;
  claim c;
  unsigned k = 0;
  uint64_t give_up_claim = 0;
  uint32_t held_at = 0;
  uint64_t held_by = 0;
  auto held_since = clock::time_point::min();
  for (unsigned attempt = 0;; ++attempt) {
    const claim_result result = try_claim(force, give_up_claim, limit, c);
    switch (result) {
      case claim_result::claimed: break;
      case claim_result::no_receiver:
      case claim_result::full:
      case claim_result::contended: return false;
      case claim_result::blocked:
      case claim_result::busy: {
        if (!force) return false;
        const auto now = clock::now();
        if (now >= limit) return false;
        if (held_since == clock::time_point::min() || c.held_at != held_at ||
            c.held_by != held_by) {
          held_at = c.held_at;
          held_by = c.held_by;
          held_since = now;
        }
        if (now - held_since < kPatience) {
          yield(k);
        } else if (result == claim_result::blocked) {
          const uint32_t receivers = shared::load(connections);
          std::printf("force_push: k = %u, cc = %u, rem_cc = %u\n", attempt, receivers, c.blocked);
          shared::fetch_and(connections, ~c.blocked);
          held_since = clock::time_point::min();
        } else {
          give_up_claim = c.held_by;
          held_since = clock::time_point::min();
        }
        continue;
      }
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
        events->dropped(old, c.unread);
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
  // A claim given up by others (this writer held the slot too long) fails the write. The slot is
  // not written again while this process runs, so a record written into it from here on, had
  // the claim been given up after this test, is read by nobody.
  if (shared::load(s.commit) != expected) return false;
  write_record(s.record, out);
  // Fails only when the claim was given up meanwhile.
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
      // Released: read by everyone it was written for; this receiver connected while it was
      // written. Given up: never readable.
      if (seen_commit == released(index) || gave_up(seen_commit, index)) {
        cursor = index + 1;
        continue;
      }
      if (is_claim(seen_commit) && index_of(seen_commit) == index) return pop_result::claimed;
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

bool elem_ring::give_up(uint32_t cursor, bool writer_runs) {
  slot& s = slots[cursor % slot_count];
  uint64_t seen = shared::load(s.commit);
  if (!is_claim(seen) || index_of(seen) != cursor) return false;
  if (!writer_runs && process_running(claimer(seen))) return false;
  // Fails when the writer has just made its record readable; then it is read.
  return shared::compare_exchange(s.commit, seen, given_up(cursor, claimer(seen)));
}

}  // namespace ipc
