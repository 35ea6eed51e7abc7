/*
 * Runs the installer's start-up and shut-down. Initialize secures a UTF-8 locale and opens the
 * log, then loads the configuration. It may hand over to a newer installer; otherwise it installs
 * the crash handler, skin and bus, and decides whether this instance goes on. Shutdown stops the
 * bus and waits for its handlers within one shared deadline. It then ends diagnosis uploads before
 * reporting and the log close.
 */
#include "src/boot/start_up.h"

#include <langinfo.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/feedback/feedback_actions.h"
#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"
#include "platform/dui/log.h"
#include "reporting/report_setup.h"
#include "reporting/report_threads.h"
#include "src/boot/crash_handler.h"
#include "src/boot/front_ends.h"
#include "src/global_config/global_config.h"
#include "src/impl/env_status.h"
#include "src/impl/install_types.h"
#include "src/tool/feedback/diagnosis_upload_start.h"
#include "src/tool/feedback/feedback_actions.h"
#include "src/tool/self_update.h"
#include "src/wrapper/ui_reports.h"
#include "utils/client_paths.h"
#include "utils/command_line.h"
#include "utils/firewall.h"
#include "utils/logger.h"
#include "utils/single_instance.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

// This is one budget shared by both handler waits in Shutdown, not a limit per wait.
constexpr std::chrono::milliseconds kBusStopWait{4000};
constexpr std::chrono::milliseconds kDiagnosisStopWait{3000};
// These are the step codes given to ReportInstallerUpdate: the check first, then the run.
constexpr int kUpdateCheck = 0;
constexpr int kUpdateRun = 1;

// Set when the locale had to be switched, so that Initialize can log it once the log is open.
std::string g_switched_locale;

std::wstring OwnExecutablePath() {
  std::error_code error;
  // With the error_code overload a failure yields an empty path instead of throwing.
  return utils::Utf8ToWide(fs::read_symlink("/proc/self/exe", error).string());
}

// The window toolkit's diagnostics, as lines of the installer's log under the name "dui".
void LogToolkitLine(std::string_view line) { Logger::Instance().Log("{}", "dui", CurrentThreadId(), line); }

// True when a newer installer was downloaded and started, which then carries on.
bool HandOverToNewInstaller() {
  // A failed download or launch reports the run step as false, and start-up carries on with this
  // installer.
  if (!IsNeedSelfUpdate()) return false;
  ReportInstallerUpdate(kUpdateCheck, true);
  if (Update() && RunNewInstaller()) {
    ReportInstallerUpdate(kUpdateRun, true);
    Log("self update, exit...");
    return true;
  }
  ReportInstallerUpdate(kUpdateRun, false);
  return false;
}

void RefuseSecondInstance() {
  GlobalConfig& config = GlobalConfig::Instance();
  config.error_code = kAnotherInstallerRunning;
  // Silent mode shows nothing, yet the error code is set and reported in every mode.
  if (config.install_mode.value_or(0) != 2) {
    const StartUpUi& ui = GetStartUpUi();
    ui.show_second_instance_box(kQuitInstallCard, kNoneCard, "下载提示", "检测到有另一安装进程运行中。", "确认");
    ui.show_install_window();
  }
  ReportInstallError({});
}

}  // namespace

std::string SetUpLocale() {
  std::setlocale(LC_ALL, "");
  // A locale that is already UTF-8 needs no switch, and the empty return tells the caller so.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return {};
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  std::string previous = name != nullptr ? name : "";
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // The previous name comes back so it can be logged, or "C" when the query gave none. For
  // example, a Latin-1 locale name is returned while LC_CTYPE becomes C.UTF-8.
  return previous.empty() ? "C" : previous;
}

std::string LoggedCommandLine() {
  // This file holds the arguments, each ended by a NUL byte.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    line += utils::WideToUtf8(utils::QuoteArgument(bytes.substr(start, end - start)));
    // Skipping past the NUL moves to the next argument, and a final NUL ends the loop.
    start = end + 1;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string SingleInstanceName() {
  const GlobalConfig& config = GlobalConfig::Instance();
  // For example, channel 7 gives the installer name plus "-7"; without a channel the suffix is
  // "-0".
  const std::string download_only_name = std::string(kInstallerName) + "-" + std::to_string(config.channel_id.value_or(0));
  // Download-only runs lock one name per channel, so they do not collide with a full installer's
  // lock.
  return config.install_action == kDownloadOnly ? download_only_name : kInstallerName;
}

bool Initialize() {
  // The locale is set before the log opens, and the switch is logged only once the log exists.
  g_switched_locale = SetUpLocale();
  Logger::Instance().Open("zerivivo_install");
  dui::SetLogSink(&LogToolkitLine);
  Log("[cmd]: {}", LoggedCommandLine());
  if (!g_switched_locale.empty()) Log("locale {} is not UTF-8, LC_CTYPE set to C.UTF-8", g_switched_locale);

  ClientPaths::Instance().Init(L"Zerivivo");
  GlobalConfig& config = GlobalConfig::Instance();
  config.Init();
  utils::AddFirewallAppRule(kFirewallRuleName, OwnExecutablePath());
  InitReport();

  // A hand-over returns false before the crash handler, skin and bus are set up.
  if (!config.disable_self_update && HandOverToNewInstaller()) return false;

  InstallCrashHandler();
  SetFeedbackActions({.join_group = &JoinFeedbackGroup, .open_forum = &OpenFeedbackForum});
  GetStartUpUi().apply_skin();
  ipc::IpcManager::Instance().Init(config.install_action == kDownloadOnly ? ipc::ClientType::kInstallerDownloader
                                                                          : ipc::ClientType::kInstaller);

  // An installed client skips the single-instance check and goes on.
  if (IsClientInstalled()) {
    CleanInstallResources();
    return true;
  }
  if (!utils::IsInstanceRunning(SingleInstanceName())) {
    CleanInstallResources();
    return true;
  }
  // Returning false tells the caller not to continue.
  RefuseSecondInstance();
  return false;
}

bool Shutdown() {
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  const auto deadline = std::chrono::steady_clock::now() + kBusStopWait;
  bus.Stop();
  bus.ResetReceiver(nullptr);
  // The wait is clamped at zero, so a wait after the deadline gets zero rather than a negative
  // time. For example, if the first wait takes 3.5 s, the second gets at most 0.5 s.
  const auto remaining = [&deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds::zero());
  };
  // If the message handlers stay busy, && skips the wait on the query responders.
  const bool handlers_idle = bus.msg_handlers().WaitIdle(remaining()) && bus.query_responders().WaitIdle(remaining());
  if (!handlers_idle) Log("bus handlers still running at shut-down");

  utils::RemoveFirewallRule(kFirewallRuleName);
  // The upload reports its request and logs: it must end before reporting and the log do.
  const bool diagnosis_idle = StopDiagnosisUploads(kDiagnosisStopWait);
  if (!diagnosis_idle) Log("diagnosis upload still running at shut-down");
  UninitReport();
  Logger::Instance().Close();
  // The result is true only when both waits finished; the rule removal, reporting and the log
  // close happen regardless.
  return handlers_idle && diagnosis_idle;
}

void CleanInstallResources() {
  std::error_code error;
  // The error_code overload keeps a missing or unremovable folder from throwing.
  fs::remove_all(ClientPaths::GetTempDir(2), error);
}

void EnvStatusThread() {
  // The environment report runs on the reporting threads, not on the caller's thread.
  reporting::ReportThreads::Instance().Start([] { ReportEnvStatus(kInstallerName); });
}
