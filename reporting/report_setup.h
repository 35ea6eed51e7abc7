#pragma once

#include <chrono>
#include <cstdint>

#include "tolvex_sdk/src/report/tolvex_config.h"

// The installer's reporting set-up and shut-down, and the warm-up work that records the
// machine's virtualisation state.

// How long UninitReport waits for the facade's threads before it stops the SDK.
inline constexpr std::chrono::milliseconds kReportThreadsWaitBound{5000};

// Once per process, after the logger, ClientPaths and the configuration record are ready: the
// SDK's configuration (MakeTolvexConfig), its start, the static parameters and the getters, and
// the warm-up thread (at most once per process).
void InitReport();

// At shut-down: waits up to kReportThreadsWaitBound for the facade's threads (a warm-up still
// in its first pause ends at once without its work), then stops the SDK's transport, which
// waits up to stop_wait_ms for outstanding requests.
void UninitReport();

// Fills the installer's values into `config`: the app key (the build's ZV_APP_KEY), debug when
// the machine-wide REG_QWORD "DEV_enable_tolvex_debug" under the client key is 1, and the
// client's database folder. Other fields keep their values.
void MakeTolvexConfig(TolvexConfig& config);

// The warm-up thread's body: DetectVtState.
void ReportWarmUp();

// After a 500 ms pause: fetches the maker's device id (so that it is cached), records the
// virtualisation state (RecordVtState of this machine's facts), and starts the graphics
// detection.
void DetectVtState();

// Writes "HyperVState" = hypervisor unless it is -1 (not known), and "VtState" = the state
// that hardware virtualisation is usable in: 1 under a hypervisor; otherwise, unless the
// processor's support is -1 (not known), 1 when it has it and the firmware enables it, else 0.
void RecordVtState(int hypervisor, int cpu_support, bool firmware_enabled);

// Writes "VtState" (REG_QWORD, machine hive, client key), sign-extended; true when written.
bool SaveVtState(int32_t state);
