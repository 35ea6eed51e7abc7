#include "src/impl/env_info.h"

#include <cwctype>
#include <mutex>
#include <thread>

#include "platform/fs/birth_time.h"
#include "platform/sysinfo/machine.h"
#include "reporting/installed_memory.h"
#include "src/impl/vt_driver_probe.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/client_settings.h"
#include "utils/cpu_info.h"
#include "utils/drive_probes.h"
#include "utils/elevation.h"
#include "utils/graphic_info.h"
#include "utils/locale.h"
#include "utils/pelto_sdk.h"
#include "utils/processes.h"
#include "utils/registry.h"
#include "utils/system_version.h"
#include "utils/text.h"
#include "utils/virtualization.h"

namespace {

// Component numbers of the client's parts.
constexpr int kProductComponent = 1;
constexpr int kEngineComponent = 2;
constexpr int kImageComponent = 3;

std::string ComponentVersion(int component) {
  return utils::WideToUtf8(ClientPaths::Instance().GetComponentVersion(component));
}

// Whether hardware virtualisation can be used. Windows 7 cannot say whether the firmware has it
// switched on, so there a kernel driver is asked, once per process.
int32_t VtState() {
  if (!utils::IsWindows7()) return utils::GetVtEnabled();
  if (utils::GetCpuVtSupport() != 1) return 0;
  return ProbeVtByDriver(ProcessVtDriverProbe());
}

std::string Region() {
  std::wstring country = utils::GetCountryCode();
  for (wchar_t& c : country) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return utils::WideToUtf8(country);
}

// When the client's install folder came into being; GetInstallPath creates it when missing, so
// before the install it is the time of the first call. The birth time is a count of seconds
// since 1970 already: no calendar or time-zone step stands between it and the record.
uint64_t InstallTime() {
  const std::wstring folder = ClientPaths::Instance().GetInstallPath();
  if (folder.empty()) return 0;
  return platform::fs::BirthTimeSeconds(utils::WideToUtf8(folder)).value_or(0);
}

}  // namespace

void InitStaticEnvInfo(EnvInfo& info) {
  info.architecture = utils::GetCpuArchitecture();
  info.cpu_core_number = static_cast<int32_t>(std::thread::hardware_concurrency());
  info.locale = utils::WideToUtf8(utils::GetLocaleName());
  info.physical_memory = static_cast<int32_t>(reporting::PhysicalMemoryGib(*platform::sysinfo::CurrentMachine()));
  info.system_version = utils::GetOsVersion();
  info.max_disk_size = utils::FindLargestLocalDrive().free_bytes;
  int vendor = utils::kCpuVendorUnknown;
  utils::GetCpuInfo(&vendor, &info.cpu_model);
  info.cpu_vendor = utils::CpuVendorText(vendor);
  GraphicInfoDetector& graphics = GraphicInfoDetector::GetInstance();
  graphics.DetectAndWait();
  const GraphicInfo facts = graphics.Info();
  info.graphics_vendor = facts.graphics_vendor;
  info.graphics_model = facts.opengl_renderer;
  info.guid = TolvexClient::TolvexDeviceId();
}

EnvInfo CopyStaticEnvInfo() {
  static EnvInfo static_info;
  static std::once_flag filled;
  // Written once here, only read afterwards: call_once orders the write before every read.
  std::call_once(filled, [] { InitStaticEnvInfo(static_info); });
  return static_info;
}

EnvInfo GetEnvInfo() {
  const ClientPaths& paths = ClientPaths::Instance();
  EnvInfo info = CopyStaticEnvInfo();
  info.kendu_version = ComponentVersion(kEngineComponent);
  info.zerivivo_version = ComponentVersion(kProductComponent);
  info.client_type = GetClientType();
  info.oem_type = 0;
  info.hyperv_state = utils::GetHypervisorPresent();
  info.image_version = ComponentVersion(kImageComponent);
  info.main_version = utils::WideToUtf8(paths.GetVersion());
  // The channel is a 32-bit unsigned id: 3000000000 must not come out negative.
  info.media_channel = std::to_string(static_cast<uint32_t>(paths.GetChannelId()));
  info.vt_state = VtState();
  info.login_openid.clear();
  info.login_type.clear();
  info.pelto = GetPeltoDeviceId();
  info.region = Region();
  info.is_auto_pre_download = GetPreDownloadSwitch();
  info.is_open_market = utils::FindProcessId(L"DuroviraZuraz.exe") != 0 ? 1 : 0;
  info.zuq_install_time = InstallTime();
  info.zuq_open_time =
      utils::RegReadQword(HKEY_CURRENT_USER, paths.GetRegistryKey(kProductComponent), L"AppStoreLaunchTime")
          .value_or(0);
  return info;
}

int32_t GetPreDownloadSwitch() { return utils::GetClientSetting("PreDownloadSwitch"); }
