#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Asks a kernel driver whether the firmware has hardware virtualisation switched on: the driver
// is registered as a temporary service "GET_VT", started, asked once over its device and removed
// again. Only Windows 7 needs it (later systems say so themselves); the answer is kept for the
// rest of the process. The driver's source of the system (platform/sysinfo/vt_driver.h) answers
// "unavailable" on Linux, where the probe therefore ends at -1 without writing anything.

// The probe's states.
inline constexpr int32_t kVtNotProbed = -2;
inline constexpr int32_t kVtUndetermined = -1;
inline constexpr int32_t kVtOff = 0;
inline constexpr int32_t kVtOn = 1;

// The driver's service, file, device and question.
inline constexpr char kVtServiceName[] = "GET_VT";
inline constexpr char kVtDriverFile[] = "cpuinfo_signed.sys";
inline constexpr char kVtDevicePath[] = "\\\\.\\InfoDriver";
// Device type 0x22, function 0x800, buffered, any access.
inline constexpr uint32_t kVtControlCode = 0x222000;
// The word the driver expects as its question ("VT?" and a version byte).
inline constexpr uint32_t kVtRequestWord = 0x56543F01;
// The driver's answers.
inline constexpr uint32_t kVtAnswerOn = 0x2000;
inline constexpr uint32_t kVtAnswerOff = 0x1000;

// One probe's record: the driver is asked at most once per record; `state` only leaves -2 once,
// to -1, and then at most once more, to 0 or 1.
struct VtDriverProbe {
  std::mutex mutex;
  int32_t state = kVtNotProbed;  // guarded by mutex
};

// The process's record, made on first use and kept to the end of the process.
VtDriverProbe& ProcessVtDriverProbe();

// The driver file as the service manager takes it: the store component's folder joined with
// kVtDriverFile, in the system's code set.
std::string VtDriverPath();

// Probes with the driver at VtDriverPath.
int32_t ProbeVtByDriver(VtDriverProbe& probe);

// Runs the probe once under the record's mutex (concurrent callers wait and get its answer) and
// returns the state: 1 on, 0 off, -1 when it could not be learnt. An empty driver path ends at -1
// before anything is asked. Every driver answer, also one that is neither on nor off, is stored
// as "VtState" (SaveVtState). The debug privilege is enabled for the probe and disabled again on
// every way out, an exception of the driver's source included (which reaches the caller and
// leaves the state at -1).
int32_t ProbeVtByDriver(VtDriverProbe& probe, const std::string& driver_path);

// Stops and deletes a registered "GET_VT" service; true when one was found. False when the
// service manager cannot be opened or has no such service.
bool RemoveVtDriverService();

// Enables (or disables) the named privilege of the own process; failures are ignored, since the
// calls that need it fail by themselves.
void SetTokenPrivilege(bool enable, std::wstring_view name);
