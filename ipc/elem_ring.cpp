#include "ipc/elem_ring.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ipc/spin_lock.h"

namespace ipc {
namespace {

constexpr uint64_t kTopMask = 0xFF00000000000000;
constexpr uint64_t kCounterMask = 0x00FFFFFF00000000;
constexpr uint64_t kCounterUnit = uint64_t{1} << 32;
// A writer that keeps finding the slot claimed by another live writer gives up after this many
// attempts; past the first few, each attempt follows a 1 ms sleep.
constexpr unsigned kBusyAttempts = 2000;

template <typename T>
std::atomic_ref<T> atomic(T& word) {
  return std::atomic_ref<T>(word);
}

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

// Whether the commit word at a receiver's cursor shows a write of a later lap: the receiver fell
// a whole lap behind and its records were overwritten.
bool lapped(uint64_t commit, uint32_t cursor) {
  if (commit == 0) return false;
  uint32_t index;
  if (is_claim(commit)) {
    index = static_cast<uint32_t>(commit);
  } else if ((commit >> 32) == UINT32_MAX) {
    index = ~static_cast<uint32_t>(commit);
  } else {
    index = static_cast<uint32_t>(commit) - elem_ring::slot_count;
  }
  const uint32_t ahead = index - cursor;
  return ahead >= elem_ring::slot_count && ahead < 0x80000000;
}

void copy_record(msg_record& to, const msg_record& from) {
  // The reserved bytes are never written.
  to.sender_id = from.sender_id;
  to.msg_id = from.msg_id;
  to.remain = from.remain;
  to.storage = from.storage;
  std::memcpy(to.data, from.data, sizeof to.data);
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
};

void elem_ring::init() {
  std::atomic_ref<uint8_t> built(constructed);
  if (built.load(std::memory_order_acquire) == 1) return;
  spin_lock guard(lock);
  std::lock_guard hold(guard);
  if (built.load(std::memory_order_acquire) == 0) {
    atomic(connections).store(0, std::memory_order_release);
    built.store(1, std::memory_order_release);
  }
}

bool elem_ring::connect_receiver(uint32_t& id, uint32_t& cursor) {
  if (id != 0) return true;
  std::atomic_ref<uint32_t> receivers = atomic(connections);
  for (unsigned k = 0;; yield(k)) {
    uint32_t current = receivers.load(std::memory_order_acquire);
    if (current == UINT32_MAX) return false;
    const uint32_t next = current | (current + 1);  // sets the lowest clear bit
    if (receivers.compare_exchange_weak(current, next, std::memory_order_acq_rel)) {
      id = current ^ next;
      break;
    }
  }
  // Slots may still name this bit from its previous holder, who left without reading them; a new
  // epoch keeps those records from holding writers back on this receiver's account.
  atomic(epoch).fetch_add(epoch_unit, std::memory_order_acq_rel);
  cursor = atomic(write_cursor).load(std::memory_order_acquire);
  return true;
}

void elem_ring::disconnect_receiver(uint32_t& id) {
  if (id == 0) return;
  atomic(connections).fetch_and(~id, std::memory_order_acq_rel);
  id = 0;
}

// A slot is claimed for index w by replacing its commit word with the claim mark (one
// compare-and-swap, so only one writer wins); then the writer takes the read state over, moves the
// write cursor on, fills the record and commits. A writer that finds the slot at the cursor
// claimed moves the cursor on itself, so a writer that dies right after claiming blocks nobody.
elem_ring::claim_result elem_ring::try_claim(bool force, claim& out) {
  std::atomic_ref<uint32_t> cursor = atomic(write_cursor);
  const auto self = static_cast<int32_t>(getpid());
  for (unsigned k = 0;; yield(k)) {
    uint64_t era = atomic(epoch).load(std::memory_order_acquire);
    const uint32_t receivers = atomic(connections).load(std::memory_order_acquire);
    if (receivers == 0) return claim_result::no_receiver;
    uint32_t index = cursor.load(std::memory_order_acquire);
    slot& s = slots[index % slot_count];
    std::atomic_ref<uint64_t> state = atomic(s.read_state);
    std::atomic_ref<uint64_t> commit = atomic(s.commit);
    const uint64_t seen_state = state.load(std::memory_order_acquire);
    const uint64_t seen_commit = commit.load(std::memory_order_acquire);
    if (cursor.load(std::memory_order_acquire) != index) continue;  // another writer moved on

    bool account = false;
    if (is_claim(seen_commit)) {
      if (static_cast<uint32_t>(seen_commit) == index) {
        uint32_t at = index;
        cursor.compare_exchange_strong(at, index + 1, std::memory_order_acq_rel);
        continue;
      }
      if (process_running(claimer(seen_commit))) return claim_result::busy;
      // Its writer died while filling the slot in an earlier lap. What it did to the chunk
      // accounting is unknown, so nothing is accounted: a chunk may stay held, none is freed twice.
      // The receivers that waited for its record are a lap behind now and connect again; a new
      // epoch keeps the records they have not read from holding writers back meanwhile.
      era = atomic(epoch).fetch_add(epoch_unit, std::memory_order_acq_rel) + epoch_unit;
    } else {
      const bool previous = seen_commit == written(index - slot_count);
      const bool free = seen_commit == 0 || seen_commit == released(index - slot_count);
      uint32_t blocking = pending(seen_state) & receivers;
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
    if (!commit.compare_exchange_strong(expected, claimed(index, self),
                                        std::memory_order_acq_rel)) {
      continue;
    }
    uint64_t old = state.load(std::memory_order_acquire);
    while (!state.compare_exchange_weak(old, claimed_state(old, era, receivers),
                                        std::memory_order_acq_rel)) {
    }
    // A helping writer may have moved the cursor on already.
    uint32_t at = index;
    cursor.compare_exchange_strong(at, index + 1, std::memory_order_acq_rel);
    out.index = index;
    out.readers = receivers;
    out.unread = pending(old);
    out.account = account;
    return claim_result::claimed;
  }
}

bool elem_ring::write(bool force, const msg_record& record, ring_events* events) {
  claim c;
  unsigned k = 0;
  unsigned busy = 0;
  for (unsigned attempt = 0;; ++attempt) {
    switch (try_claim(force, c)) {
      case claim_result::claimed: break;
      case claim_result::no_receiver:
      case claim_result::full: return false;
      case claim_result::blocked: {
        const uint32_t receivers = atomic(connections).load(std::memory_order_acquire);
        std::printf("force_push: k = %u, cc = %u, rem_cc = %u\n", attempt, receivers, c.blocked);
        atomic(connections).fetch_and(~c.blocked, std::memory_order_acq_rel);
        continue;
      }
      case claim_result::busy:
        if (!force || ++busy > kBusyAttempts) return false;
        yield(k);
        continue;
    }
    break;
  }

  slot& s = slots[c.index % slot_count];
  if (events != nullptr) {
    if (c.account && c.unread != 0) events->overwritten(s.record, c.unread);
    events->publishing(record, c.readers);
  }
  copy_record(s.record, record);
  uint64_t expected = claimed(c.index, static_cast<int32_t>(getpid()));
  // Fails only when the claim was taken from this process as if it had died.
  return atomic(s.commit).compare_exchange_strong(expected, written(c.index),
                                                  std::memory_order_release,
                                                  std::memory_order_relaxed);
}

bool elem_ring::push(const msg_record& record, ring_events* events) {
  return write(false, record, events);
}

bool elem_ring::force_push(const msg_record& record, ring_events* events) {
  atomic(epoch).fetch_add(epoch_unit, std::memory_order_acq_rel);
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
    std::atomic_ref<uint64_t> state = atomic(s.read_state);
    std::atomic_ref<uint64_t> commit = atomic(s.commit);
    const uint64_t seen_commit = commit.load(std::memory_order_acquire);
    if (seen_commit != written(index)) {
      if (seen_commit == released(index)) {
        // Read by everyone it was written for; this receiver connected while it was written.
        cursor = index + 1;
        continue;
      }
      return lapped(seen_commit, index) ? pop_result::lapped : pop_result::nothing;
    }

    msg_record copy{};
    copy_record(copy, s.record);
    for (;;) {
      uint64_t seen = state.load(std::memory_order_acquire);
      if (commit.load(std::memory_order_acquire) != written(index)) return pop_result::lapped;
      if ((pending(seen) & id) == 0) break;  // not among its readers: skip it
      const uint64_t next = read_state_after(seen, id);
      if (state.compare_exchange_weak(seen, next, std::memory_order_acq_rel)) {
        if (pending(next) == 0) {
          uint64_t expected = written(index);
          commit.compare_exchange_strong(expected, released(index), std::memory_order_release,
                                         std::memory_order_relaxed);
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
