#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Names and sizes of the channel layer's named objects. They are a contract with every other
// program on the bus, so they are built in this one place only.
namespace ipc {

// Decimal text of `value`.
std::string to_string(uint64_t value);

namespace names {

// The system name of a shared-memory region: "Global" or "Local", then "\__IPC_SHM__", then the
// region name.
std::string system_name(std::string_view region, bool global);

// A channel's ring: 256 slots of 96 bytes behind a 192-byte header, plus 64 reserved bytes.
std::string ring(std::string_view channel);
inline constexpr size_t ring_size = 24832;

// A channel's message-id counter: one unsigned 32-bit number.
std::string message_counter(std::string_view channel);
inline constexpr size_t message_counter_size = 4;

// The connection-id counter, one per machine and namespace: one unsigned 32-bit number.
inline constexpr std::string_view connection_counter = "__CA_CONN__";
inline constexpr size_t connection_counter_size = 4;

// A channel's three waiters: woken when a receiver connects, when a slot is freed (senders wait)
// and when a record is written (receivers wait).
std::string connection_waiter(std::string_view channel);
std::string write_waiter(std::string_view channel);
std::string read_waiter(std::string_view channel);

// The objects of a waiter named `waiter`: its mutex and its condition.
std::string waiter_lock(std::string_view waiter);
std::string waiter_condition(std::string_view waiter);

// The objects of a condition named `condition`: the semaphore its sleepers wait on, the mutex
// guarding its count, and the region holding the count (one signed 32-bit number).
std::string condition_semaphore(std::string_view condition);
std::string condition_lock(std::string_view condition);
std::string condition_count(std::string_view condition);
inline constexpr size_t condition_count_size = 4;

// The pool of 32 chunks of `chunk_size` bytes behind a 40-byte header (always Global). The size
// is computed in 64 bits (chunk sizes stay far below 2^58); it may not fit the 32 bits a region
// can have.
std::string chunk_pool(uint64_t chunk_size);
uint64_t chunk_pool_size(uint64_t chunk_size);

}  // namespace names
}  // namespace ipc
