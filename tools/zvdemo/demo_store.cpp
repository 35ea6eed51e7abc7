/*
 * Plays the store client for the demo. RunStore records its start, looks for a --pseudo-protocol
 * install command among its arguments and, when one names an app, joins the message bus as the app
 * store and reports a fixed sequence of install states for that app. Each state goes out on both
 * the global and the local channel and is logged to app_states.jsonl with whether either channel
 * took it. Reports stop at the first state no channel takes, and an environment variable can pause
 * them mid-download until a file appears.
 */
#include "tools/zvdemo/demo_store.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"
#include "ipc/ipc_packet.h"
#include "tools/zvdemo/demo_setup.h"
#include "tools/zvdemo/start_record.h"

namespace zvdemo {
namespace {

constexpr char kProgramName[] = "DuroviraZuraz.exe";
constexpr char kHoldVariable[] = "ZVDEMO_STORE_HOLD";
// The commands that ask the store to install an app.
constexpr std::string_view kAppCommands[] = {"zerivivo://app/installAndNoticeDownloader?",
                                             "zerivivo://app/callAppAutoAdaptiveEnv?"};
// A person sees each step; the whole report takes a few seconds.
constexpr std::chrono::milliseconds kStepPause{300};
// Long enough for a loaded test machine between the hold and its release; only a lost release
// reaches it.
constexpr std::chrono::minutes kHoldLimit{3};
// How often the held store looks for the release file.
constexpr std::chrono::milliseconds kHoldLook{50};
// The download progress after which the store may hold.
constexpr std::string_view kHeldProgress = "0.5";

struct AppRequest {
  std::string app_id;
  int app_type = 0;
};

// The value of `name` in the query of `command`; none when absent.
std::optional<std::string_view> QueryValue(std::string_view command, std::string_view name) {
  // Without a '?', find returns npos and npos + 1 wraps to 0, so the whole command is searched as
  // the query.
  std::string_view query = command.substr(command.find('?') + 1);
  while (!query.empty()) {
    // On the last pair find returns npos, so min takes the rest of the query.
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    // The size check keeps the index in range; "pkgname=" yields an empty value, a bare "pkgname"
    // none, and "pkgnamex=1" does not match. In "a=1&pkgname=com.x" the second pair yields
    // "com.x".
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    // Dropping end + 1 skips the '&'; on the last pair min keeps the drop within the query,
    // leaving it empty.
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return std::nullopt;
}

// The app that the command line's "--pseudo-protocol" command asks to install; none for any
// other start.
std::optional<AppRequest> RequestedApp(const std::vector<std::string>& args) {
  // Only the first --pseudo-protocol followed by a value is considered; a non-install command
  // there ends the search.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--pseudo-protocol") continue;
    const std::string_view command = args[i + 1];
    bool app_command = false;
    for (std::string_view prefix : kAppCommands) app_command = app_command || command.starts_with(prefix);
    if (!app_command) return std::nullopt;
    const std::optional<std::string_view> app_id = QueryValue(command, "pkgname");
    // A missing or empty pkgname gives no request.
    if (!app_id || app_id->empty()) return std::nullopt;
    AppRequest request{std::string(*app_id)};
    if (const std::optional<std::string_view> type = QueryValue(command, "game_type")) {
      // from_chars leaves app_type at 0 when game_type does not start with a number; "3x" yields
      // 3.
      std::from_chars(type->data(), type->data() + type->size(), request.app_type);
    }
    return request;
  }
  return std::nullopt;
}

// Sends the state to the installer on both namespaces' channels (it listens on one of them, as
// its rights chose); true when one took it.
bool Report(const AppRequest& app, const std::string& state, std::string_view progress) {
  const nlohmann::json data = {{"app_id", app.app_id},   {"state", state},   {"progress", progress},
                               {"is_installing_engine", false}, {"app_type", app.app_type}, {"engine_name", ""}};
  const auto packet = std::make_shared<ipc::IpcPacket>(ipc::ClientType::kInstaller,
                                                       static_cast<int32_t>(ipc::MsgId::kAppStatus), data, false);
  // Both sends run even when the first succeeds, since the installer listens on only one channel.
  const bool global = ipc::SendPacket(packet, true);
  const bool local = ipc::SendPacket(packet, false);
  const bool delivered = global || local;
  AppendRecord("app_states.jsonl",
               {{"app_id", app.app_id}, {"state", state}, {"progress", progress}, {"delivered", delivered}});
  fmt::print("zvdemo: store reports {} {} {}{}\n", app.app_id, state, progress, delivered ? "" : " (no installer)");
  std::fflush(stdout);
  return delivered;
}

void HoldWhenAsked() {
  const char* hold = std::getenv(kHoldVariable);
  if (hold == nullptr || *hold == '\0') return;
  fmt::print("zvdemo: store holds until {} exists\n", hold);
  std::fflush(stdout);
  // The wait ends when the file exists or kHoldLimit passes; a filesystem error counts as the file
  // not existing.
  const auto deadline = std::chrono::steady_clock::now() + kHoldLimit;
  std::error_code ec;
  while (!std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kHoldLook);
  }
}

void ReportInstall(const AppRequest& app) {
  struct Step {
    const char* state;
    std::string_view progress;
  };
  constexpr Step kSteps[] = {{"app_downloading", "0"},    {"app_downloading", "0.25"}, {"app_downloading", "0.5"},
                             {"app_downloading", "0.75"}, {"app_downloading", "1"},    {"app_download_complete", "1"},
                             {"app_install_start", "1"},  {"app_installing", "1"},     {"app_install_complete", "1"}};
  bool first = true;
  for (const Step& step : kSteps) {
    // No pause before the first state; the other eight follow kStepPause apart, about 2.4 seconds
    // plus the sends.
    if (!first) std::this_thread::sleep_for(kStepPause);
    first = false;
    if (!Report(app, step.state, step.progress)) {
      fmt::print("zvdemo: no installer follows {}: the store stops reporting\n", app.app_id);
      return;
    }
    // The hold comes only after the 0.5 download state was delivered.
    if (std::string_view(step.state) == "app_downloading" && step.progress == kHeldProgress) HoldWhenAsked();
  }
}

}  // namespace

int RunStore(const std::vector<std::string>& args) {
  if (RecordStart(kProgramName, args) != 0) return kExitFailed;
  const std::optional<AppRequest> app = RequestedApp(args);
  // Any start without an install request just records itself and exits with 0.
  if (!app) return 0;
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  // The bus is set up only for an install request, and is stopped and its receiver cleared after
  // the last report.
  bus.Init(ipc::ClientType::kAppStore);
  ReportInstall(*app);
  bus.Stop();
  bus.ResetReceiver(nullptr);
  return 0;
}

}  // namespace zvdemo
