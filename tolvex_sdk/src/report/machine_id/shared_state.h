#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "tolvex_sdk/src/report/machine_id/cache_file.h"

// The machine id is made once for all running processes of one executable: they share a
// 32-byte state in a named shared-memory region, whose state word says whether the id is there.
namespace ZKMacID {

inline constexpr int32_t kIdStateNone = 0;         // no id yet
inline constexpr int32_t kIdStateGenerating = 255;  // a process is making it
inline constexpr int32_t kIdStateReady = 1;         // the id bytes hold it

struct SharedIdState {
  int32_t state;  // used through std::atomic_ref only
  uint8_t reserved[12];
  MachineIdBytes id;
};
static_assert(sizeof(SharedIdState) == 32);

// How long a caller waits for another process's generation before it makes the id itself (a
// generator that died would otherwise keep every later caller waiting).
inline constexpr std::chrono::milliseconds kGeneratorWaitBound{10000};

// The state of this executable: the region "Local\.ZKGuid.<hash of the executable's path>",
// opened (created zero-filled) on first use and held until the process ends, so it lives as
// long as some process of the executable runs. A process-local state when the region cannot be
// had.
SharedIdState& ProcessIdState();

struct AcquiredId {
  MachineIdBytes id{};
  bool generated = false;  // this caller ran `generate`
};

// The caller that moves the state from none to generating runs `generate` into the shared id
// bytes and then marks them ready; every other caller waits (yielding) while the state reads
// generating, then copies the bytes. A caller still waiting after `wait_bound` runs `generate`
// into its own copy and leaves the shared state alone.
AcquiredId AcquireMachineId(SharedIdState& state, const std::function<void(MachineIdBytes&)>& generate,
                            std::chrono::milliseconds wait_bound = kGeneratorWaitBound);

}  // namespace ZKMacID
