#include "ipc/connection.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ipc/names.h"
#include "ipc/shared_access.h"

namespace ipc {

uint32_t next_connection_id(bool global) {
  static std::mutex lock;
  static shm::handle* counter = nullptr;  // kept until the process ends
  static bool counter_global = true;
  std::lock_guard hold(lock);
  if (counter == nullptr) {
    counter_global = global;
    counter = new shm::handle(names::connection_counter, names::connection_counter_size, global);
  } else if (counter->faulted()) {
    // Its file shrank under us: opened afresh, in the namespace of the first connection.
    counter->release();
    counter->acquire(names::connection_counter, names::connection_counter_size, counter_global);
  }
  if (!counter->valid()) return 0;
  try {
    return shared::fetch_add(*static_cast<uint32_t*>(counter->get()), 1u);
  } catch (const region_invalid&) {
    return 0;
  }
}

// The receivers of this process on one channel: how many of its connections hold each bit (a
// receiver evicted by a forced push may not know yet that its bit is another's now).
struct channel_receivers {
  uint32_t connections = 0;       // the connections that use this entry
  uint16_t holders[32] = {};      // guarded by the registry's lock
  std::atomic<uint32_t> bits{0};  // the bits with holders
};

namespace {

using channel_key = std::pair<std::string, bool>;  // name, global

// An entry per channel that connections of this process have open.
struct receivers_registry {
  std::mutex lock;
  std::map<channel_key, channel_receivers> channels;  // guarded by `lock`
};

receivers_registry& registry() {
  // Never destroyed: connections may close while the process ends.
  static auto* const all = new receivers_registry;
  return *all;
}

}  // namespace

process_receivers::process_receivers(std::string_view name, bool global)
    : key_(name, global), entry_([this]() -> channel_receivers& {
        receivers_registry& all = registry();
        std::lock_guard hold(all.lock);
        channel_receivers& entry = all.channels[key_];
        ++entry.connections;
        return entry;
      }()) {}

process_receivers::~process_receivers() {
  note(0);
  receivers_registry& all = registry();
  std::lock_guard hold(all.lock);
  if (--entry_.connections == 0) all.channels.erase(key_);
}

uint32_t process_receivers::bits() const { return entry_.bits.load(std::memory_order_relaxed); }

void process_receivers::note(uint32_t id) {
  if (id == noted_) return;
  std::lock_guard hold(registry().lock);
  uint32_t bits = entry_.bits.load(std::memory_order_relaxed);
  if (noted_ != 0 && --entry_.holders[std::countr_zero(noted_)] == 0) bits &= ~noted_;
  if (id != 0) {
    ++entry_.holders[std::countr_zero(id)];
    bits |= id;
  }
  entry_.bits.store(bits, std::memory_order_relaxed);
  noted_ = id;
}

void connection::sent(uint32_t msg_id) {
  if (receiver_id == 0) return;
  own_messages.push_back(msg_id);
  if (own_messages.size() > max_own_messages) own_messages.pop_front();
}

bool connection::is_own(const msg_record& record) {
  if (record.sender_id != conn_id) return false;
  const auto found = std::find(own_messages.begin(), own_messages.end(), record.msg_id);
  if (found == own_messages.end()) return false;
  if (record.remain <= 0) own_messages.erase(found);  // its last record
  return true;
}

connection::connection(std::string_view channel, bool global)
    : name(channel),
      conn_id(next_connection_id(global)),
      cc_waiter(global),
      wt_waiter(global),
      rd_waiter(global),
      receivers(channel, global) {
  cc_waiter.open(names::connection_waiter(name));
  wt_waiter.open(names::write_waiter(name));
  rd_waiter.open(names::read_waiter(name));
  acc_region.acquire(names::message_counter(name), names::message_counter_size, global);
  const std::string ring_name = names::ring(name);
  if (!ring_region.acquire(ring_name, names::ring_size, global)) {
    std::fprintf(stderr, "fail acquire elems: %s\n", ring_name.c_str());
    return;
  }
  elems = static_cast<elem_ring*>(ring_region.get());
  elems->init();
}

}  // namespace ipc
