#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/buffer.h"
#include "ipc/connection.h"

namespace ipc {

// A handle on a named channel in the Global or Local namespace, connected as sender or as
// receiver. Messages of 1 byte to max_message_size (ipc/chunk_storage.h) are sent to every
// receiver connected at the time; a receiver gets every message written after it connected, in
// the order written. A send that says true has made its message readable, and every receiver that
// was connected before the send began and keeps receiving gets it. A handle is used by one thread
// at a time (interrupt excepted). Nothing throws: failures are a false or empty result and one
// line on standard error (a few notices on standard output).
// When one of the channel's objects turns out to be invalid (its file shrank under the mapping,
// ipc/shared_access.h), the call fails, the connection is dropped, and the next call connects
// again by itself.
class shm_channel {
 public:
  enum mode : unsigned { sender = 0, receiver = 1 };

  shm_channel() = default;
  shm_channel(const shm_channel&) = delete;
  shm_channel& operator=(const shm_channel&) = delete;
  ~shm_channel() { destroy(); }

  // The first connect opens the channel's objects; later ones keep them, whatever name and flag
  // they are given. A receiver takes a receiver bit of the ring (false when all 32 are taken) and
  // wakes the connection waiter; connecting as sender gives a receiver bit up again. False also
  // when the ring cannot be mapped.
  bool connect(std::string_view name, bool global, unsigned mode);
  bool connected() const { return connected_; }
  // The records lost so far because writers overtook this receiver by a whole ring or more.
  uint64_t lost_records() const { return lost_records_; }
  // The messages dropped so far because their chunk could not be had or did not hold them any
  // more (the pool was made afresh after their sender ended, or the chunk was given to another
  // message): the receiver never hands out bytes that are not the sender's.
  uint64_t lost_messages() const { return lost_messages_; }

  // Sends `size` bytes. Each record waits up to `timeout_ms` for room (0: one attempt); when
  // there is none then, it is forced in (elem_ring::force_push), evicting the receivers that
  // leave the record in its way unread for spin_lock::takeover_after. False when nobody
  // receives, the message is empty or too long, or a record could not be written.
  bool send(const void* data, size_t size, uint32_t timeout_ms);

  // The next message, or an empty buffer when none arrived within `timeout_ms` (one deadline for
  // the whole call; once it has passed, the records already written are still read, up to a
  // ring's worth, and a message whose records are still on their way is finished by a later
  // call), on failure, on a handle that is not a receiver, and after disconnect or interrupt. A
  // receiver that was evicted, or fell a whole lap behind, connects again by itself and goes on
  // with the messages written from then on. A record whose writer keeps its slot claimed (its
  // process has ended, or for spin_lock::takeover_after) is given up (that writer's send fails)
  // and skipped.
  buffer recv(uint32_t timeout_ms);

  // Makes a receive that another thread is waiting in return at once, and every later one: they
  // return an empty buffer. May be called from any thread.
  void interrupt();

  // Gives the receiver bit up (releasing the chunks of the records it has not read), makes every
  // wait of the waiters in this process return, and drops the calling thread's half-received
  // messages.
  void disconnect();
  // Disconnects and closes the channel's objects.
  void destroy();

 private:
  bool open(unsigned mode);
  bool join();
  void leave();
  bool write(const msg_record& record, uint32_t timeout_ms);
  bool pop(msg_record& record);
  bool give_up_claim(elem_ring& ring);
  buffer receive(uint32_t timeout_ms);
  // After region_invalid: closes everything of the connection without touching its regions.
  void drop(const char* call);
  // Connects again when a dropped connection is pending.
  bool restore();

  // Guards conn_ against interrupt: every other access comes from the handle's one thread.
  std::mutex conn_lock_;
  std::unique_ptr<connection> conn_;
  std::atomic<bool> interrupted_{false};
  // Where the receiver found the next record's slot claimed, and since when.
  struct claim_wait {
    uint32_t cursor = 0;
    std::chrono::steady_clock::time_point since;
  };
  std::optional<claim_wait> claim_wait_;
  std::string name_;
  bool global_ = true;
  unsigned mode_ = sender;
  bool connected_ = false;
  bool dropped_ = false;  // the connection was dropped; the next call connects again
  uint64_t lost_records_ = 0;
  uint64_t lost_messages_ = 0;
};

}  // namespace ipc
