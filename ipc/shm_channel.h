#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ipc/buffer.h"
#include "ipc/connection.h"

namespace ipc {

// A handle on a named channel in the Global or Local namespace, connected as sender or as
// receiver. Messages of 1 byte to max_message_size (ipc/chunk_storage.h) are sent to every
// receiver connected at the time; a receiver gets every message written after it connected, in
// the order written. A handle is used by one thread at a time. Nothing throws: failures are a
// false or empty result and one line on standard error (a few notices on standard output).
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

  // Sends `size` bytes. Each record waits up to `timeout_ms` for room (0: one attempt); when
  // there is none then, it is forced in, evicting the receivers a whole lap behind. False when
  // nobody receives, the message is empty or too long, or a record could not be written.
  bool send(const void* data, size_t size, uint32_t timeout_ms);

  // The next message, or an empty buffer when none arrived within `timeout_ms` (each wait for a
  // record may last that long), on failure, on a handle that is not a receiver, and after
  // disconnect. A receiver that was evicted, or fell a whole lap behind, connects again by itself
  // and goes on with the messages written from then on.
  buffer recv(uint32_t timeout_ms);

  // Gives the receiver bit up (releasing the chunks of the records it has not read), makes every
  // wait of the waiters in this process return, and drops the calling thread's half-received
  // messages.
  void disconnect();
  // Disconnects and closes the channel's objects.
  void destroy();

 private:
  bool join();
  void leave();
  bool write(const msg_record& record, uint32_t timeout_ms);
  bool pop(msg_record& record);
  buffer receive(uint32_t timeout_ms);

  std::unique_ptr<connection> conn_;
  unsigned mode_ = sender;
  bool connected_ = false;
};

}  // namespace ipc
