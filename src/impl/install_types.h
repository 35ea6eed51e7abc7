#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "src/impl/client_update_info.h"

// The values and records that the install engine, the front-ends and the bus handlers share.

// The engine's stage.
enum InstallPhase : int32_t {
  kPhaseNone = 0,
  kStart = 1,
  kDownloadInit = 2,
  kDownloading = 3,
  kDownloadComplete = 4,
  kBeginInstall = 5,
  kInstalling = 6,
  kInstalled = 7,
  kFinish = 8,
  kError = 100,
  kRemoved = 101,
};

// The run's outcome: the value Run returns and the process's exit code.
enum InstallErrorCode : int32_t {
  kSuccess = 0,
  kClientUpdateRequestFailed = 1,
  kDownloadFailed = 2,
  kSetupFailed = 3,
  kRegistryWriteFailed = 4,
  // A failure that stored no code of its own; BadExit puts it in place of 0.
  kUnspecifiedFailure = 5,
  kClientUpdateAnswerUnusable = 6,
  kMd5Mismatch = 7,
  kUnzipToolWriteFailed = 8,
  kFileNotLanded = 9,
  // No front-end could show itself (none in this build, or a window without a display).
  kNoFrontEnd = 64,
  kAnotherInstallerRunning = 101,
  kStoppedByUser = 102,
  kExitTimedOut = 103,
};

// GlobalConfig::install_action.
enum InstallAction : int32_t {
  kDownloadAndInstall = 0,
  kDownloadOnly = 1,
  kInstallOnly = 2,
};

// A control request, and the engine's control state (0 running, 1 paused, 2 stopped).
enum InstallCtrlCode : int32_t {
  kResume = 0,
  kPause = 1,
  kStop = 2,
};

// What the engine tells the front-end.
struct InstallStatus {
  int32_t stage = kPhaseNone;  // an InstallPhase
  std::optional<ComponentType> type;
  std::optional<double> percent;  // 0 to 100
  std::optional<uint64_t> total;  // the number of components; only with stage 6

  bool operator==(const InstallStatus&) const = default;
};

// The store client's state of one app, pushed on the bus.
struct InstallerAppInstallState {
  std::string app_id;
  std::string state;
  std::string progress;
  bool is_installing_engine = true;
  std::optional<int32_t> app_type = 0;
  std::optional<std::string> engine_name = std::string();

  bool operator==(const InstallerAppInstallState&) const = default;
};

// A user-control request.
struct InstallCtrl {
  int32_t code = kResume;  // an InstallCtrlCode
  std::optional<std::string> app_id;
  std::optional<std::string> source;

  bool operator==(const InstallCtrl&) const = default;
};

// The query that asks a download-only installer of a channel to stop.
struct QueryStopDownload {
  std::optional<uint64_t> channel_id;

  bool operator==(const QueryStopDownload&) const = default;
};

// The readers throw std::invalid_argument (naming the key) when the value is not an object, a
// required key is missing, a value has the wrong JSON type or a number does not fit its field.
// Numbers may be written as any JSON number; fractions are cut off.
void to_json(nlohmann::json& json, const InstallerAppInstallState& state);
void from_json(const nlohmann::json& json, InstallerAppInstallState& state);
void to_json(nlohmann::json& json, const InstallCtrl& ctrl);
void from_json(const nlohmann::json& json, InstallCtrl& ctrl);
// "channel_id" only when set.
void to_json(nlohmann::json& json, const QueryStopDownload& query);
void from_json(const nlohmann::json& json, QueryStopDownload& query);
