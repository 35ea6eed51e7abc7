/*
 * Starts and stops the reporting SDK and, once per process, records the machine's virtualisation
 * state in the registry. InitReport builds the configuration from fixed defaults plus
 * MakeTolvexConfig, starts the SDK with the static parameters and getters, then starts the warm-up
 * thread. UninitReport waits a bounded time for the reporting threads before it stops the SDK. The
 * warm-up's DetectVtState passes its facts to RecordVtState, which writes under the client key of
 * the machine hive.
 */
#include "reporting/report_setup.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/sysinfo/machine.h"
#include "platform/sysinfo/virtualization.h"
#include "reporting/common_params.h"
#include "reporting/event_reporter.h"
#include "reporting/report_threads.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/elevation.h"
#include "utils/graphic_info.h"
#include "utils/pelto_sdk.h"
#include "utils/registry.h"
#include "utils/text.h"
#include "utils/virtualization.h"

namespace {

constexpr char kAppKey[] = ZV_APP_KEY;
constexpr std::chrono::milliseconds kWarmUpPause{500};

const std::wstring& ClientKey() { return ClientPaths::Instance().client_key(); }

// Widens through int64_t so that negatives keep their sign: -1 becomes 0xFFFFFFFFFFFFFFFF, and 1
// stays 1.
uint64_t SignExtended(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

}  // namespace

void InitReport() {
  TolvexConfig config;
  config.upload_type = 1;
  config.storage_enabled = true;
  config.stop_wait_ms = 1000;
  config.debug = false;
  // Replaces the debug value set above with the registry switch; the other fields set here stay as
  // they are.
  MakeTolvexConfig(config);
  std::map<std::string, std::string> static_params;
  param::InitStaticParams(static_params);
  std::map<std::string, std::function<std::string()>> getters;
  param::InitVolatileParams(getters);
  EventReporter::Instance();
  TolvexClient::InitSDK(config);
  TolvexClient::set_common_params(static_params);
  TolvexClient::set_common_param_getters(getters);
  // A second InitReport starts no second warm-up thread; Start's false result, once shut-down has
  // begun, is ignored.
  static std::once_flag warm_up;
  std::call_once(warm_up, [] { reporting::ReportThreads::Instance().Start(&ReportWarmUp); });
}

void UninitReport() {
  // The wait comes before the SDK stops; its false result, when the bound passes first, is
  // ignored.
  reporting::ReportThreads::Instance().StopAndWait(kReportThreadsWaitBound);
  TolvexClient::UninitSDK();
}

void MakeTolvexConfig(TolvexConfig& config) {
  config.app_key = kAppKey;
  config.debug = utils::RegReadQword(HKEY_LOCAL_MACHINE, ClientKey(), L"DEV_enable_tolvex_debug") == 1u;
  config.db_dir = utils::WideToUtf8(ClientPaths::Instance().GetDbDir());
}

void ReportWarmUp() { DetectVtState(); }

void DetectVtState() {
  // A process that ends this early has no use for the facts; shut-down need not wait for them.
  if (reporting::ReportThreads::Instance().StoppingWithin(kWarmUpPause)) return;
  GetPeltoDeviceId();
  // On Windows 7 nothing is written, so any values already in the registry stay.
  if (!utils::IsWindows7()) {
    RecordVtState(utils::GetHypervisorPresent(), utils::GetCpuVtSupport(),
                  platform::sysinfo::VirtFirmwareEnabled(*platform::sysinfo::CurrentMachine()));
  }
  GraphicInfoDetector::GetInstance().Detect();
}

void RecordVtState(int hypervisor, int cpu_support, bool firmware_enabled) {
  if (hypervisor != -1) utils::RegWriteQword(HKEY_LOCAL_MACHINE, ClientKey(), L"HyperVState", SignExtended(hypervisor));
  const int state = utils::VtEnabledOf(hypervisor, cpu_support, firmware_enabled);
  if (state != -1) SaveVtState(state);
}

bool SaveVtState(int32_t state) {
  return utils::RegWriteQword(HKEY_LOCAL_MACHINE, ClientKey(), L"VtState", SignExtended(state));
}
