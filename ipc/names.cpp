/*
 * Builds every name of the channel layer by putting a fixed prefix before a channel, waiter or
 * condition name. The names nest: a waiter's objects are named from its waiter name, which is
 * itself named from the channel.
 */
#include "ipc/names.h"

namespace ipc {

std::string to_string(uint64_t value) { return std::to_string(value); }

namespace names {
namespace {

std::string join(std::string_view prefix, std::string_view name) {
  std::string text(prefix);
  text += name;
  return text;
}

}  // namespace

// For example, region "ring" with global true gives Global\__IPC_SHM__ring.
std::string system_name(std::string_view region, bool global) {
  return join(global ? "Global\\__IPC_SHM__" : "Local\\__IPC_SHM__", region);
}

// 64 and 8 are the slot payload size and its alignment.
std::string ring(std::string_view channel) { return join("__QU_CONN__64__8__", channel); }

std::string message_counter(std::string_view channel) { return join("__AC_CONN__", channel); }

std::string connection_waiter(std::string_view channel) { return join("__CC_CONN__", channel); }
std::string write_waiter(std::string_view channel) { return join("__WT_CONN__", channel); }
std::string read_waiter(std::string_view channel) { return join("__RD_CONN__", channel); }

// Applied to write_waiter("c"), this gives "_waiter_lock___WT_CONN__c".
std::string waiter_lock(std::string_view waiter) { return join("_waiter_lock_", waiter); }
std::string waiter_condition(std::string_view waiter) { return join("_waiter_cond_", waiter); }

std::string condition_semaphore(std::string_view condition) {
  return join("_cond_sem_", condition);
}
std::string condition_lock(std::string_view condition) { return join("_cond_lock_", condition); }
std::string condition_count(std::string_view condition) { return join("_cond_shm_", condition); }

// For example, chunk size 64 gives "__CHUNK_INFO__64", and chunk_pool_size(64) is 32 * 64 + 40 =
// 2088 bytes.
std::string chunk_pool(uint64_t chunk_size) {
  return join("__CHUNK_INFO__", ipc::to_string(chunk_size));
}

uint64_t chunk_pool_size(uint64_t chunk_size) { return 32 * chunk_size + 40; }

}  // namespace names
}  // namespace ipc
