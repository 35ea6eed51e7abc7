#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "ipc/elem_ring.h"
#include "ipc/shm.h"
#include "ipc/waiter.h"

namespace ipc {

struct channel_receivers;

// The receiver bits that the connections of this process hold on the ring of one channel, kept
// by those connections.
class process_receivers {
 public:
  process_receivers(std::string_view name, bool global);
  process_receivers(const process_receivers&) = delete;
  process_receivers& operator=(const process_receivers&) = delete;
  ~process_receivers();  // gives up the bit noted last

  uint32_t bits() const;
  // Counts `id` (one bit, or 0) as this connection's receiver bit, in place of the one before.
  void note(uint32_t id);

 private:
  std::pair<std::string, bool> key_;  // name, global
  channel_receivers& entry_;
  uint32_t noted_ = 0;
};

// The named objects of one channel that a channel handle (ipc/shm_channel.h) works with: the
// ring, the message-id counter and the three waiters, opened in the Global or Local namespace.
struct connection {
  // Takes a connection id, opens the waiters (connection, write, read), the counter and the ring,
  // and initialises the ring. Objects that cannot be had stay closed; a ring that cannot be mapped
  // leaves `elems` null and prints "fail acquire elems: <region name>". Throws region_invalid
  // when the ring shrinks while it is being initialised.
  connection(std::string_view name, bool global);
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // The channel's message-id counter, or null.
  uint32_t* acc() const { return static_cast<uint32_t*>(acc_region.get()); }

  // Notes a message this connection sends while it is a receiver, so that it can skip it.
  void sent(uint32_t msg_id);
  // Whether `record` belongs to a message this very connection sent. Connection ids alone do not
  // tell: processes that took their ids from the counters of different namespaces share them,
  // and a peer's message must never be dropped as our own.
  bool is_own(const msg_record& record);
  // The most message ids kept for is_own.
  static constexpr size_t max_own_messages = 1024;

  std::string name;
  // Unique among the processes that share the connection-id counter; 0 without the counter.
  uint32_t conn_id = 0;
  waiter cc_waiter;  // woken when a receiver connects
  waiter wt_waiter;  // senders wait here for room, woken after every record read
  waiter rd_waiter;  // receivers wait here for records, woken after every record written
  shm::handle acc_region;
  shm::handle ring_region;
  elem_ring* elems = nullptr;
  uint32_t receiver_id = 0;  // this connection's receiver bit, 0 when not connected as one
  uint32_t read_cursor = 0;
  std::deque<uint32_t> own_messages;  // ids of messages sent as a receiver, not yet skipped
  // This process's receivers on the channel; receiver_id is noted there after every change.
  process_receivers receivers;
};

// The next connection id from the machine-wide counter. The counter is acquired once per process,
// in the namespace of the first call, and kept until the process ends; 0 when it is unavailable.
uint32_t next_connection_id(bool global);

}  // namespace ipc
