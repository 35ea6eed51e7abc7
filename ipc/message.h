#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ipc/buffer.h"
#include "ipc/elem_ring.h"

// How a message of any length travels as ring records, and how a receiver gets it back. A message
// of more than 64 bytes goes, when a chunk is free, into a chunk of a shared pool and one record
// carries the chunk's index; otherwise it is cut into 64-byte fragments under one message id,
// which each receiving thread reassembles.
namespace ipc {

// Writes the records that carry `size` bytes (1 to max_message_size) at `data` in order through
// `write`, and stops at the first write that fails. A chunk whose record was not written goes back
// to its pool. True when every record was written.
bool write_message(const void* data, size_t size, uint32_t sender_id, uint32_t msg_id,
                   const std::function<bool(const msg_record&)>& write);

enum class receive_status {
  finished,  // `message` holds a whole message
  more,      // keep reading
  lost,      // the record's message cannot be had (its chunk is gone or holds another): keep
             // reading
  failed,    // the record is invalid: the receive ends with nothing
};

struct received {
  receive_status status = receive_status::more;
  buffer message;
};

// Handles one record popped by receiver `own_id`. Fragments are collected in the calling thread's
// reassembly cache; a chunk's message is copied out and the receiver's hold on the chunk ends at
// once, or, when the chunk does not hold it, it is dropped with one line on standard error. Every
// finished message is a heap copy.
received receive_record(const msg_record& record, uint32_t own_id);

// Drops the calling thread's half-received messages.
void clear_recv_cache();

}  // namespace ipc
