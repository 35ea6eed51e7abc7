#include "ipc/shm_channel.h"

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>

#include "ipc/chunk_storage.h"
#include "ipc/message.h"
#include "ipc/shared_access.h"
#include "ipc/spin_lock.h"

namespace ipc {
namespace {

uint32_t receivers_of(const elem_ring& ring) { return shared::load(ring.connections); }

// The longest single sleep of a wait. A broadcast posts one wake-up per announced sleeper, and
// whichever sleeper comes first takes it: a thread that wakes, fails its attempt and sleeps again
// can take the wake-up meant for another, which would then sleep through its whole time-out while
// its record waits. Waiting in slices bounds that delay.
constexpr std::chrono::milliseconds kSlice(50);
// A writer holds its claim of a slot for a few instructions. Once a receiver has found the same
// claim for this long, it asks whether the writer's process still runs.
constexpr std::chrono::milliseconds kClaimLiveCheck(10);

// ipc::wait_for, sleeping at most kSlice at a time until `timeout_ms` has passed.
bool wait_sliced(waiter& w, const std::function<bool()>& attempt, uint32_t timeout_ms) {
  if (timeout_ms == 0) return wait_for(w, attempt, 0);
  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = timeout_ms == infinite
                                         ? clock::time_point::max()
                                         : clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    const auto slice = std::clamp(left, std::chrono::milliseconds(1), kSlice);
    if (wait_for(w, attempt, static_cast<uint32_t>(slice.count()))) return true;
    if (clock::now() >= deadline) return false;
  }
}

}  // namespace

bool shm_channel::connect(std::string_view name, bool global, unsigned mode) {
  if (!conn_) {
    name_ = name;
    global_ = global;
  }
  dropped_ = false;
  return open(mode);
}

bool shm_channel::open(unsigned mode) {
  try {
    if (!conn_) {
      auto made = std::make_unique<connection>(name_, global_);
      std::lock_guard hold(conn_lock_);
      conn_ = std::move(made);
    }
    mode_ = mode;
    if (mode == receiver) {
      connected_ = conn_->elems != nullptr && join();
      return connected_;
    }
    if (conn_->elems == nullptr) return connected_ = false;
    leave();
    return connected_ = true;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fail: connect, out of memory\n");
  } catch (const region_invalid&) {
    drop("connect");
  }
  return connected_ = false;
}

bool shm_channel::restore() {
  if (!dropped_) return true;
  dropped_ = false;
  std::fprintf(stderr, "%s: connecting again\n", name_.c_str());
  return open(mode_);
}

void shm_channel::drop(const char* call) {
  std::fprintf(stderr, "fail: %s, %s: region invalid, connection dropped\n", call, name_.c_str());
  if (conn_) {
    clear_recv_cache();
    // Its receiver bit is given up when the ring is still there; otherwise it went with the ring.
    if (conn_->receiver_id != 0 && conn_->elems != nullptr) {
      try {
        conn_->elems->disconnect_receiver(conn_->receiver_id);
      } catch (const region_invalid&) {
      }
    }
    conn_->cc_waiter.quit_waiting();
    conn_->wt_waiter.quit_waiting();
    conn_->rd_waiter.quit_waiting();
    std::lock_guard hold(conn_lock_);
    conn_.reset();
  }
  connected_ = false;
  dropped_ = true;
}

bool shm_channel::join() {
  chunk_events events;
  const bool joined =
      conn_->elems->connect_receiver(conn_->receiver_id, conn_->read_cursor, &events);
  conn_->receivers.note(conn_->receiver_id);
  if (!joined) return false;
  claim_wait_.reset();
  conn_->cc_waiter.broadcast();
  return true;
}

void shm_channel::leave() {
  clear_recv_cache();
  elem_ring& ring = *conn_->elems;
  if (conn_->receiver_id == 0) return;
  if ((receivers_of(ring) & conn_->receiver_id) == 0) {
    // Evicted: the bit is not this receiver's any more.
    conn_->receiver_id = 0;
  } else {
    // The records this receiver was counted for and will not read now give their chunks back at
    // once, not only when their slots are written again.
    msg_record record{};
    for (uint32_t i = 0; i < elem_ring::slot_count &&
                         ring.pop(conn_->receiver_id, conn_->read_cursor, record) ==
                             pop_result::record;
         ++i) {
      clear_message(record, conn_->receiver_id);
    }
    ring.disconnect_receiver(conn_->receiver_id);
  }
  conn_->receivers.note(0);
  conn_->own_messages.clear();
}

bool shm_channel::send(const void* data, size_t size, uint32_t timeout_ms) {
  if (data == nullptr || size == 0) {
    std::fprintf(stderr, "fail: send(%p, %zd)\n", data, static_cast<ssize_t>(size));
    return false;
  }
  if (size > max_message_size) {
    std::fprintf(stderr, "fail: send, %zu bytes are more than the %zu a message may have\n", size,
                 max_message_size);
    return false;
  }
  restore();
  if (!conn_) {
    std::fprintf(stderr, "fail: send, queue_of(h) == nullptr\n");
    return false;
  }
  if (conn_->elems == nullptr) {
    std::fprintf(stderr, "fail: send, queue_of(h)->elems() == nullptr\n");
    return false;
  }
  try {
    if (receivers_of(*conn_->elems) == 0) {
      std::fprintf(stderr, "fail: send, there is no receiver on this connection.\n");
      return false;
    }
    if (conn_->acc() == nullptr) {
      std::fprintf(stderr, "fail: send, info_of(h)->acc() == nullptr\n");
      return false;
    }
    const uint32_t msg_id = shared::fetch_add(*conn_->acc(), 1u);
    conn_->sent(msg_id);
    return write_message(data, size, conn_->conn_id, msg_id,
                         [this, timeout_ms](const msg_record& record) {
                           return write(record, timeout_ms);
                         });
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fail: send, out of memory\n");
  } catch (const region_invalid&) {
    drop("send");
  }
  return false;
}

bool shm_channel::write(const msg_record& record, uint32_t timeout_ms) {
  elem_ring& ring = *conn_->elems;
  // A process does not wait at its end for its own receivers.
  chunk_events events(conn_->receivers.bits());
  bool pushed = false;
  wait_sliced(
      conn_->wt_waiter, [&] { return pushed = ring.push(record, &events); }, timeout_ms);
  if (!pushed) {
    std::printf("force_push: msg_id = %zd, remain = %d, size = %zd\n",
                static_cast<ssize_t>(record.msg_id), record.remain,
                static_cast<ssize_t>(std::min<int64_t>(elem_ring::payload_size,
                                                       int64_t{elem_ring::payload_size} +
                                                           record.remain)));
    if (!ring.force_push(record, &events)) return false;
  }
  conn_->rd_waiter.broadcast();
  return true;
}

buffer shm_channel::recv(uint32_t timeout_ms) {
  if (!conn_ && !dropped_) {
    std::fprintf(stderr, "fail: recv, queue_of(h) == nullptr\n");
    return {};
  }
  if (mode_ != receiver || interrupted_ || !restore() || !connected_) return {};
  try {
    // A receiver that lost its bit and could not have one back at once tries again here.
    if (conn_->receiver_id == 0 && !join()) return {};
    return receive(timeout_ms);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fail: recv, out of memory\n");
  } catch (const region_invalid&) {
    drop("recv");
  }
  return {};
}

buffer shm_channel::receive(uint32_t timeout_ms) {
  // One deadline for the whole call: any peer can write records that never finish a message, and
  // they must not keep the call going. Once it has passed, only records that are there already
  // are taken, at most a ring's worth; a message still on its way stays in the thread's
  // reassembly cache for the next call.
  using clock = std::chrono::steady_clock;
  const bool unlimited = timeout_ms == infinite;
  const clock::time_point deadline =
      clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeout_ms);
  uint32_t late_records = 0;
  for (;;) {
    uint32_t wait_ms = timeout_ms;
    if (!unlimited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      wait_ms = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
      if (wait_ms == 0 && ++late_records > elem_ring::slot_count) return {};
    }
    msg_record record{};
    bool popped = false;
    wait_sliced(
        conn_->rd_waiter, [&] { return interrupted_ || (popped = pop(record)); }, wait_ms);
    // Not popped: the wait ran out, or the waiter was told to quit, or the receive interrupted.
    if (!popped) return {};
    conn_->wt_waiter.broadcast();
    if (conn_->acc() != nullptr && conn_->is_own(record)) {
      clear_message(record, conn_->receiver_id);  // its own message: no hold on its chunk
      continue;
    }
    received result = receive_record(record, conn_->receiver_id);
    if (result.status == receive_status::finished) return std::move(result.message);
    if (result.status == receive_status::failed) return {};
    if (result.status == receive_status::lost) ++lost_messages_;
  }
}

bool shm_channel::pop(msg_record& record) {
  elem_ring& ring = *conn_->elems;
  if (conn_->receiver_id == 0 || (receivers_of(ring) & conn_->receiver_id) == 0) {
    // Evicted by a forced push (or the bit was cleared otherwise): the bit is not this
    // receiver's any more, so it is not cleared, only forgotten.
    conn_->receiver_id = 0;
    if (!join()) return false;
    std::fprintf(stderr, "recv: %s: receiver bit lost, connected again\n", conn_->name.c_str());
  }
  const uint32_t cursor = conn_->read_cursor;
  pop_result result;
  while ((result = ring.pop(conn_->receiver_id, conn_->read_cursor, record)) ==
         pop_result::claimed) {
    if (!give_up_claim(ring)) return false;
  }
  if (result == pop_result::record) return true;
  if (result == pop_result::nothing) return false;
  // Lapped.
  ring.disconnect_receiver(conn_->receiver_id);
  join();
  // Everything between the old read cursor and the new one (the write cursor) is lost to it.
  const uint32_t lost = conn_->read_cursor - cursor;
  lost_records_ += lost;
  std::fprintf(stderr,
               "recv: %s: overtaken by the writers, %u records lost (%llu in all), connected "
               "again\n",
               conn_->name.c_str(), lost, static_cast<unsigned long long>(lost_records_));
  return false;
}

// The slot of the record at the read cursor is claimed by a writer that has not made it readable.
// A claim is held for a few instructions; one whose writer's process has ended, or that stays for
// the patience (its writer is stopped or hangs), would keep this receiver from every later record.
bool shm_channel::give_up_claim(elem_ring& ring) {
  const uint32_t cursor = conn_->read_cursor;
  const auto now = std::chrono::steady_clock::now();
  if (!claim_wait_ || claim_wait_->cursor != cursor) {
    claim_wait_ = claim_wait{cursor, now};
    return false;
  }
  const auto waited = now - claim_wait_->since;
  if (waited < kClaimLiveCheck) return false;
  const bool stalled = waited >= spin_lock::takeover_after;
  if (!ring.give_up(cursor, stalled)) return false;
  std::fprintf(stderr, "recv: %s: record %u given up, its writer %s\n", conn_->name.c_str(), cursor,
               stalled ? "has not finished it in time" : "has ended");
  claim_wait_.reset();
  return true;
}

void shm_channel::interrupt() {
  interrupted_ = true;
  std::lock_guard hold(conn_lock_);
  if (conn_) conn_->rd_waiter.quit_waiting();
}

void shm_channel::disconnect() {
  if (!conn_) return;
  try {
    if (mode_ == receiver && conn_->elems != nullptr) {
      leave();
      connected_ = false;
    }
  } catch (const region_invalid&) {
    drop("disconnect");
    dropped_ = false;  // disconnected for good
    return;
  }
  conn_->cc_waiter.quit_waiting();
  conn_->wt_waiter.quit_waiting();
  conn_->rd_waiter.quit_waiting();
}

void shm_channel::destroy() {
  dropped_ = false;
  if (!conn_) return;
  disconnect();
  if (!conn_) return;
  std::lock_guard hold(conn_lock_);
  conn_->ring_region.release();
  conn_->acc_region.release();
  conn_->rd_waiter.close();
  conn_->wt_waiter.close();
  conn_->cc_waiter.close();
  conn_.reset();
  connected_ = false;
}

}  // namespace ipc
