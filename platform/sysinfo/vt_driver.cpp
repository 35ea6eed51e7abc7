#include "platform/sysinfo/vt_driver.h"

#include <mutex>

namespace platform::sysinfo {
namespace {

// Linux has no service manager that loads kernel drivers on demand and no such device: every
// call answers "unavailable", so nothing is ever opened and no handle is ever given out.
class UnavailableVtDriver : public VtDriver {
 public:
  uint32_t SetPrivilege(std::string_view /*name*/, bool /*enable*/) override { return kVtUnavailable; }
  VtOpenResult OpenServiceManager() override { return {kVtUnavailable, 0}; }
  VtOpenResult CreateService(VtHandle /*manager*/, const VtDriverService& /*service*/) override {
    return {kVtUnavailable, 0};
  }
  VtOpenResult OpenService(VtHandle /*manager*/, std::string_view /*name*/) override { return {kVtUnavailable, 0}; }
  uint32_t StartService(VtHandle /*service*/) override { return kVtUnavailable; }
  uint32_t StopService(VtHandle /*service*/) override { return kVtUnavailable; }
  uint32_t DeleteService(VtHandle /*service*/) override { return kVtUnavailable; }
  VtOpenResult OpenDevice(std::string_view /*path*/) override { return {kVtUnavailable, 0}; }
  uint32_t Control(VtHandle /*device*/, uint32_t /*code*/, uint32_t /*input*/, uint32_t& /*output*/) override {
    return kVtUnavailable;
  }
  void Close(VtHandle /*handle*/) override {}
};

std::mutex g_mutex;
std::shared_ptr<VtDriver> g_replacement;  // guarded by g_mutex

}  // namespace

std::shared_ptr<VtDriver> CurrentVtDriver() {
  static const auto system_source = std::make_shared<UnavailableVtDriver>();
  std::lock_guard lock(g_mutex);
  if (g_replacement != nullptr) return g_replacement;
  return system_source;
}

void SetVtDriverForTesting(std::shared_ptr<VtDriver> driver) {
  std::lock_guard lock(g_mutex);
  g_replacement = std::move(driver);
}

}  // namespace platform::sysinfo
