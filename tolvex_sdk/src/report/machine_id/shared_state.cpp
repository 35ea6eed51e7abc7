/*
 * Locates the shared id state for this executable and runs the handshake that makes the id once.
 * ProcessIdState maps a named region keyed by a hash of the executable's path, falling back to a
 * process-local struct. AcquireMachineId uses the state word as a compare-and-swap flag, so one
 * caller generates while the others wait or, past the bound, generate privately.
 */
#include "tolvex_sdk/src/report/machine_id/shared_state.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/named/region.h"

namespace ZKMacID {
namespace {

std::string RegionName() {
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // The hash is written as 16 zero-padded hex digits.
  return fmt::format("Local\\.ZKGuid.{:016x}", std::hash<std::string>()(exe));
}

}  // namespace

SharedIdState& ProcessIdState() {
  // Never closed: the region must outlive every use, and the process's end releases it.
  static platform::named::Region* const region = []() -> platform::named::Region* {
    auto opened = platform::named::Region::Create(RegionName(), sizeof(SharedIdState));
    // A failed Create leaves the region null, and every call then uses the local state.
    return opened ? new platform::named::Region(std::move(*opened.object)) : nullptr;
  }();
  static SharedIdState local{};
  return region != nullptr ? *static_cast<SharedIdState*>(region->data()) : local;
}

AcquiredId AcquireMachineId(SharedIdState& shared, const std::function<void(MachineIdBytes&)>& generate,
                            std::chrono::milliseconds wait_bound) {
  std::atomic_ref<int32_t> state(shared.state);
  AcquiredId acquired;
  int32_t expected = kIdStateNone;
  // Only one caller can move the word from none to generating.
  if (state.compare_exchange_strong(expected, kIdStateGenerating)) {
    generate(shared.id);
    acquired.id = shared.id;
    acquired.generated = true;
    // The store publishes the id bytes before any waiter's acquire load sees ready.
    state.store(kIdStateReady);
    return acquired;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait_bound;
  // A state already ready skips the loop and copies the id at once. The acquire load pairs with
  // the ready store, so the copied bytes are complete.
  while (state.load(std::memory_order_acquire) == kIdStateGenerating) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The shared word stays generating, so each later caller also waits out the whole bound.
      generate(acquired.id);
      acquired.generated = true;
      return acquired;
    }
    std::this_thread::yield();
  }
  acquired.id = shared.id;
  return acquired;
}

}  // namespace ZKMacID
