#include "src/impl/vt_driver_probe.h"

#include <memory>

#include "platform/sysinfo/vt_driver.h"
#include "reporting/report_setup.h"
#include "utils/client_paths.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace {

using platform::sysinfo::kVtOk;
using platform::sysinfo::VtDriver;
using platform::sysinfo::VtHandle;
using platform::sysinfo::VtOpenResult;

constexpr wchar_t kDebugPrivilege[] = L"SeDebugPrivilege";
constexpr int kProductComponent = 1;

// A handle of the driver's source, given back when the scope ends (also by an exception).
class ScopedHandle {
 public:
  ScopedHandle(VtDriver& driver, VtHandle handle) : driver_(driver), handle_(handle) {}
  ~ScopedHandle() { driver_.Close(handle_); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

 private:
  VtDriver& driver_;
  const VtHandle handle_;
};

// The debug privilege, enabled while the object lives: every way out of the probe disables it.
class DebugPrivilege {
 public:
  DebugPrivilege() { SetTokenPrivilege(true, kDebugPrivilege); }
  ~DebugPrivilege() {
    try {
      SetTokenPrivilege(false, kDebugPrivilege);
    } catch (...) {
      // Nothing more can be done about it here, and a destructor must not throw.
    }
  }
  DebugPrivilege(const DebugPrivilege&) = delete;
  DebugPrivilege& operator=(const DebugPrivilege&) = delete;
};

// Registers the driver's service (or opens the one that is registered already) and starts it;
// true when the driver runs. A registered service stays when the start fails: the next probe
// removes it first.
bool StartDriverService(VtDriver& driver, const std::string& driver_path) {
  const VtOpenResult manager = driver.OpenServiceManager();
  if (manager.error != kVtOk) {
    Log("open service manager fail, error {}", manager.error);
    return false;
  }
  const ScopedHandle manager_handle(driver, manager.handle);
  VtOpenResult service = driver.CreateService(manager.handle, {kVtServiceName, driver_path});
  if (service.error == platform::sysinfo::kVtServiceExists || service.error == platform::sysinfo::kVtIoPending) {
    service = driver.OpenService(manager.handle, kVtServiceName);
  }
  if (service.error != kVtOk) {
    Log("create service {} fail, error {}", kVtServiceName, service.error);
    return false;
  }
  const ScopedHandle service_handle(driver, service.handle);
  const uint32_t started = driver.StartService(service.handle);
  if (started != kVtOk && started != platform::sysinfo::kVtServiceAlreadyRunning) {
    Log("start service {} fail, error {}", kVtServiceName, started);
    return false;
  }
  return true;
}

int32_t StateOfAnswer(uint32_t answer) {
  if (answer == kVtAnswerOn) return kVtOn;
  if (answer == kVtAnswerOff) return kVtOff;
  return kVtUndetermined;
}

}  // namespace

VtDriverProbe& ProcessVtDriverProbe() {
  static VtDriverProbe probe;
  return probe;
}

std::string VtDriverPath() {
  return utils::WideToAnsi(ClientPaths::Instance().GetComponentDir(kProductComponent) + L"/" +
                           utils::Utf8ToWide(kVtDriverFile));
}

int32_t ProbeVtByDriver(VtDriverProbe& probe) { return ProbeVtByDriver(probe, VtDriverPath()); }

int32_t ProbeVtByDriver(VtDriverProbe& probe, const std::string& driver_path) {
  std::lock_guard lock(probe.mutex);
  if (probe.state != kVtNotProbed) return probe.state;
  probe.state = kVtUndetermined;
  if (driver_path.empty()) {
    Log("vt driver path empty");
    return probe.state;
  }
  const DebugPrivilege privilege;
  // A service left by an earlier run that ended inside its probe would stand in the way.
  RemoveVtDriverService();
  const std::shared_ptr<VtDriver> driver = platform::sysinfo::CurrentVtDriver();
  if (!StartDriverService(*driver, driver_path)) return probe.state;
  const VtOpenResult device = driver->OpenDevice(kVtDevicePath);
  if (device.error != kVtOk) {
    Log("open {} fail, error {}", kVtDevicePath, device.error);
    return probe.state;
  }
  const ScopedHandle device_handle(*driver, device.handle);
  // Only the answer counts: a call that fails leaves it 0, which is neither on nor off.
  uint32_t answer = 0;
  driver->Control(device.handle, kVtControlCode, kVtRequestWord, answer);
  probe.state = StateOfAnswer(answer);
  SaveVtState(probe.state);
  RemoveVtDriverService();
  return probe.state;
}

bool RemoveVtDriverService() {
  const std::shared_ptr<VtDriver> driver = platform::sysinfo::CurrentVtDriver();
  const VtOpenResult manager = driver->OpenServiceManager();
  if (manager.error != kVtOk) return false;
  const ScopedHandle manager_handle(*driver, manager.handle);
  const VtOpenResult service = driver->OpenService(manager.handle, kVtServiceName);
  if (service.error != kVtOk) return false;
  const ScopedHandle service_handle(*driver, service.handle);
  driver->StopService(service.handle);
  driver->DeleteService(service.handle);
  return true;
}

void SetTokenPrivilege(bool enable, std::wstring_view name) {
  // Failures are silent: without the privilege the service calls fail and say so themselves.
  platform::sysinfo::CurrentVtDriver()->SetPrivilege(utils::WideToUtf8(name), enable);
}
