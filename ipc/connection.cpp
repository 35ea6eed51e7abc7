#include "ipc/connection.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "ipc/names.h"

namespace ipc {

uint32_t next_connection_id(bool global) {
  static std::once_flag once;
  static shm::handle* counter = nullptr;
  std::call_once(once, [global] {
    counter = new shm::handle(names::connection_counter, names::connection_counter_size, global);
  });
  if (!counter->valid()) return 0;
  return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(counter->get())).fetch_add(1);
}

connection::connection(std::string_view channel, bool global)
    : name(channel),
      conn_id(next_connection_id(global)),
      cc_waiter(global),
      wt_waiter(global),
      rd_waiter(global) {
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
