/*
 * Fills the installer's common report parameters. InitStaticParams writes fixed values once into a
 * string map, while InitVolatileParams registers closures that are evaluated again on every call.
 * The values come from ClientPaths, registry reads under the client key and system probes, and
 * every result is turned into text; empty text stands for an unknown or missing value.
 * MediaChannel and the processor-feature getter keep their first result for the life of the
 * process.
 */
#include "reporting/common_params.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <thread>

#include "platform/sysinfo/machine.h"
#include "reporting/installed_memory.h"
#include "reporting/screen.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/cpu_info.h"
#include "utils/graphic_info.h"
#include "utils/guid.h"
#include "utils/image_disc.h"
#include "utils/locale.h"
#include "utils/power_status.h"
#include "utils/registry.h"
#include "utils/security_software.h"
#include "utils/system_version.h"
#include "utils/text.h"

namespace param {
namespace {

using Getter = std::function<std::string()>;

// Component numbers of the client's parts.
constexpr int kProductComponent = 1;
constexpr int kEngineComponent = 2;
constexpr int kImageComponent = 3;
constexpr int kAppletComponent = 4;

const std::wstring& ClientKey() { return ClientPaths::Instance().client_key(); }

// Processors the system runs on now, else the ones it has; 0 when neither is known.
long LogicalProcessors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, hence the > 0 checks; when the online count fails, the
  // configured count is used instead.
  if (online > 0) return online;
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  return configured > 0 ? configured : 0;
}

std::string PhysicalMemory() {
  return std::to_string(reporting::PhysicalMemoryGib(*platform::sysinfo::CurrentMachine()));
}

// A REG_QWORD under the client key in the machine hive, its low 32 bits as a signed number;
// empty when it is missing or of another type.
std::string QwordState(const wchar_t* name) {
  const std::optional<uint64_t> value = utils::RegReadQword(HKEY_LOCAL_MACHINE, ClientKey(), name);
  if (!value) return {};
  // The two casts keep only the low 32 bits and read them as signed: 0xFFFFFFFF becomes "-1" and
  // 0x100000002 becomes "2".
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(*value)));
}

std::string ComponentVersion(int component) {
  return utils::WideToUtf8(ClientPaths::Instance().GetComponentVersion(component));
}

std::string MediaChannel() {
  // Never destroyed: a report made on a thread that outlives main still reads it.
  static std::mutex mutex;
  static auto* const channel = new std::string;
  std::lock_guard lock(mutex);
  // The lock serialises the first lookup across threads. std::to_string never yields empty text,
  // so the channel id is read at most once and later calls return the cached copy.
  if (channel->empty()) *channel = std::to_string(static_cast<uint32_t>(ClientPaths::Instance().GetChannelId()));
  return *channel;
}

std::string ClientType() {
  // -1 from GetClientType means no type, and it is reported as empty text rather than "-1".
  const int type = GetClientType();
  return type == -1 ? std::string() : std::to_string(type);
}

// A getter of one field of the graphics facts.
template <typename Field>
Getter Graphics(Field field) {
  return [field] {
    // Each call takes a fresh copy of the detector's facts, so the value follows what the detector
    // holds when the event is reported. String fields pass through unchanged; any other field goes
    // through std::to_string.
    const GraphicInfo info = GraphicInfoDetector::GetInstance().Info();
    if constexpr (std::is_same_v<std::decay_t<decltype(info.*field)>, std::string>) {
      return info.*field;
    } else {
      return std::to_string(info.*field);
    }
  };
}

}  // namespace

void InitStaticParams(std::map<std::string, std::string>& params) {
  params["architecture"] = utils::GetCpuArchitecture();
  params["biz_id"] = "Zerivivo";
  // hardware_concurrency returns 0 when the count is unknown, which is reported as "0";
  // logic_cpu_core_number uses sysconf instead.
  params["cpu_core_number"] = std::to_string(std::thread::hardware_concurrency());
  params["logic_cpu_core_number"] = std::to_string(LogicalProcessors());
  // The screen is queried once, so "dpi" and "resolution" describe the same query; both text
  // helpers receive the possibly empty result.
  const std::optional<reporting::ScreenFacts> screen = reporting::QueryScreen();
  params["dpi"] = reporting::DpiText(screen);
  // The SDK's device id goes into "guid" and is then written to both registry hives, so it must be
  // in the map before SaveDeviceId reads it from there.
  params["guid"] = TolvexClient::TolvexDeviceId();
  SaveDeviceId(params["guid"]);
  params["locale"] = utils::WideToUtf8(utils::GetLocaleName());
  params["system_type"] = "windows";
  params["system_version"] = utils::GetOsVersion();
  params["physical_memory"] = PhysicalMemory();
  params["resolution"] = reporting::ResolutionText(screen);
  params["session_id"] = utils::NewGuidString();
  params["install_source"] = utils::WideToUtf8(utils::RegReadString(HKEY_LOCAL_MACHINE, ClientKey(), L"InstallSource", L""));
  params["exp_id"] = ClientPaths::Instance().GetExperimentId();
  int vendor = utils::kCpuVendorUnknown;
  std::string brand;
  utils::GetCpuInfo(&vendor, &brand);
  params["cpu_vendor"] = utils::CpuVendorText(vendor);
  params["cpu_model"] = brand;
  utils::PowerStatus power;
  utils::GetPowerStatus(&power);
  params["laptop"] = power.has_battery ? "1" : "0";
  params["ac_status"] = std::to_string(power.ac_line_status);
  params["power_strategy"] = std::to_string(power.power_strategy);
}

void InitVolatileParams(std::map<std::string, Getter>& getters) {
  // These getters are called again for every event, so each one reads ClientPaths or the registry
  // anew at that moment.
  getters["main_version"] = [] { return utils::WideToUtf8(ClientPaths::Instance().GetVersion()); };
  getters["kendu_version"] = [] { return ComponentVersion(kEngineComponent); };
  getters["applet_version"] = [] { return ComponentVersion(kAppletComponent); };
  getters["zerivivo_version"] = [] { return ComponentVersion(kProductComponent); };
  getters["image_version"] = [] { return ComponentVersion(kImageComponent); };
  getters["client_type"] = &ClientType;
  getters["hyperv_enable"] = [] { return QwordState(L"HyperVState"); };
  getters["vt_enable"] = [] { return QwordState(L"VtState"); };
  getters["media_channel"] = &MediaChannel;
  getters["imei"] = [] { return std::string(); };
  getters["login_openid"] = [] { return std::string(); };
  getters["login_type"] = [] { return std::string(); };
  getters["region"] = [] { return std::string("CN"); };
  getters["graphics_type"] = Graphics(&GraphicInfo::opengl_renderer);
  getters["graphics_vendor"] = Graphics(&GraphicInfo::graphics_vendor);
  getters["opengl_version"] = Graphics(&GraphicInfo::opengl_version);
  getters["graphics_driver_version"] = Graphics(&GraphicInfo::opengl_driver_version);
  getters["graphics_driver_publish_date"] = Graphics(&GraphicInfo::opengl_driver_publish_date);
  getters["graphics_card_count"] = Graphics(&GraphicInfo::graphic_card_count);
  getters["second_graphics_type"] = Graphics(&GraphicInfo::second_gc_renderer);
  getters["second_graphics_vendor"] = Graphics(&GraphicInfo::second_gc_vendor);
  getters["second_graphics_driver_version"] = Graphics(&GraphicInfo::second_gc_driver_version);
  getters["second_graphics_driver_publish_date"] = Graphics(&GraphicInfo::second_gc_driver_publish_date);
  getters["vdi_disc_type"] = [] { return std::to_string(utils::GetVdiImageDiscType()); };
  getters["cpu_special_instruction"] = [] {
    // The static local runs cpuid once, on the first call, and every later call reuses that
    // number.
    static const uint32_t features = CpuSpecialInstruction(platform::sysinfo::Cpuid);
    return std::to_string(features);
  };
  getters["security_software_type"] = [] { return std::to_string(utils::GetSecuritySoftwareType()); };
  getters["pel36"] = [] { return ClientPaths::Instance().GetPel36(); };
}

uint32_t CpuSpecialInstruction(const platform::sysinfo::CpuidFn& cpuid) {
  const uint32_t ecx = cpuid(1).value_or(platform::sysinfo::CpuidRegisters{}).ecx;
  const uint32_t ebx = cpuid(7).value_or(platform::sysinfo::CpuidRegisters{}).ebx;
  const auto bit = [](uint32_t word, int n) { return (word >> n) & 1u; };
  // Each flag lands in its own decimal digit. For example, AVX and AES present with AVX2 and MOVBE
  // absent gives 1 + 100 = 101.
  return bit(ecx, 28) * 1 + bit(ebx, 5) * 10 + bit(ecx, 25) * 100 + bit(ecx, 22) * 1000;
}

}  // namespace param

void SaveDeviceId(const std::string& device_id) {
  const std::wstring id = utils::Utf8ToWide(device_id);
  const std::wstring key = ClientPaths::Instance().GetEnvKey();
  utils::RegWriteString(HKEY_LOCAL_MACHINE, key, L"svid", id);
  utils::RegWriteString(HKEY_CURRENT_USER, key, L"svid", id);
}
