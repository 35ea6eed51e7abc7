#include "src/tool/store_launch.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "ipc/client_type.h"
#include "ipc/ipc_packet.h"
#include "src/global_config/global_config.h"
#include "src/global_config/pullup_type.h"
#include "src/tool/install_source.h"
#include "src/tool/store_programs.h"
#include "utils/command_line.h"
#include "utils/logger.h"
#include "utils/processes.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace {

using Options = std::map<std::string, std::string>;

// Where the store is told the start comes from: the installer.
constexpr char kFromInstaller[] = "1002";

const char* Flag(bool on) { return on ? "1" : "0"; }

uint32_t ConfiguredChannel() { return static_cast<uint32_t>(GlobalConfig::Instance().channel_id.value()); }

// The store is a program the person sees: it runs as the desktop user, not with the
// installer's rights.
void StartStore(const Options& options) {
  const uint32_t error = utils::ShellExecuteOpen(StoreProgramPath(), utils::BuildCommandLine(options), false, L"",
                                                 /*as_desktop_user=*/true);
  // A nonzero result is the start's error code; it is only logged, and the caller never learns of
  // it.
  if (error != 0) Log("start store fail, error: {}", error);
}

void StartStoreWithCommand(const std::string& command) {
  // The silent option is always passed, with an empty value, whatever the silent flag inside the
  // command says.
  StartStore({{"from", kFromInstaller}, {"pseudo-protocol", command}, {"silent", ""}});
}

}  // namespace

void LaunchStoreWindowActive(uint32_t channel_id, const std::string& report_info, bool silent) {
  // Texts go in verbatim, e.g. channel 7, silent true gives
  // "...channel_id=7&report_info=<text>&silent=1".
  StartStoreWithCommand(fmt::format("zerivivo://client/windowActive?zuq_downloader_channel_id={}&report_info={}&silent={}",
                                    channel_id, report_info, Flag(silent)));
}

void LaunchStoreInstallAndNotice(uint32_t channel_id, const std::string& package_name, int game_type,
                                 const std::string& apk_channel) {
  StartStoreWithCommand(fmt::format(
      "zerivivo://app/installAndNoticeDownloader?zuq_downloader_channel_id={}&pkgname={}&game_type={}&apk_channel={}"
      "&silent=1",
      channel_id, package_name, game_type, apk_channel));
}

void LaunchStoreAutoAdaptiveEnv(uint32_t channel_id, const std::string& package_name, int game_type,
                                const std::string& extra_info, const std::string& report_info, bool silent,
                                bool app_pullup) {
  StartStoreWithCommand(fmt::format(
      "zerivivo://app/callAppAutoAdaptiveEnv?zuq_downloader_channel_id={}&pkgname={}&game_type={}&extra_info={}"
      "&report_info={}&silent={}&app_pullup_type={}",
      channel_id, package_name, game_type, extra_info, report_info, Flag(silent), Flag(app_pullup)));
}

void DirectlyLaunchMarket() {
  const int32_t pullup_type = GlobalConfig::Instance().pullup_type.value();
  // Pull-up type kNone starts nothing.
  if (pullup_type == static_cast<int32_t>(PullupType::kNone)) {
    Log("NotifyMarketLaunch canceled.PullupType::kNone");
    return;
  }
  // The store starts silently only for kSilent.
  LaunchStoreWindowActive(ConfiguredChannel(), utils::UrlEncode(GetInstallSourceReportInfo()),
                          pullup_type == static_cast<int32_t>(PullupType::kSilent));
}

void NotifyMarketLaunch() {
  const GlobalConfig& config = GlobalConfig::Instance();
  // Priority 1 makes the start silent even when the pull-up type is kNormal.
  const bool silent =
      config.pullup_type.value() == static_cast<int32_t>(PullupType::kSilent) || config.install_priority.value() == 1;
  // Only app pull-up type 2 sends app_pullup_type=1; every other value sends 0.
  const bool app_pullup = config.app_pullup_type.value() == 2;
  LaunchStoreAutoAdaptiveEnv(ConfiguredChannel(), config.app_id.value(), config.app_type.value(),
                             utils::UrlEncode(GetInstallSourceExtraInfo()),
                             utils::UrlEncode(GetInstallSourceReportInfo()), silent, app_pullup);
}

void LaunchMarketWithContent(const std::string& content) {
  if (utils::FindProcessId(kStoreExeName) != 0) {
    // A running store takes the command on its channel; a second instance is never started.
    auto packet = std::make_shared<ipc::IpcPacket>(ipc::ClientType::kAppStore,
                                                   static_cast<int32_t>(ipc::MsgId::kLaunchContent),
                                                   nlohmann::json{{"content", content}}, true);
    // A failed send is only logged; no fresh store is started in its place.
    if (!ipc::SendPacket(packet, /*uac=*/true)) Log("send launch content fail");
    return;
  }
  Options options{{"pseudo-protocol", content}};
  // Unlike StartStoreWithCommand, no from option is added, and silent is added for every type but
  // kNormal, kNone included.
  if (GlobalConfig::Instance().pullup_type.value() != static_cast<int32_t>(PullupType::kNormal)) {
    options.emplace("silent", "");
  }
  StartStore(options);
}
