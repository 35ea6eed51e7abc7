#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

// One status word of a run as programs outside the installer see it: stored as the row of its
// package name in the install-status database and broadcast to the SDK client type.
struct InstallStateRecord {
  std::string pkgname;
  std::string actualPkgname;
  std::string percent;
  std::string status;
  std::string completedLength;
  std::string totalLength;
  std::string downloadSpeed;
  bool engineProgress = false;
  std::optional<std::string> engine_name;
  std::optional<int> gameType;
  std::optional<bool> installing_market;
  std::optional<std::string> source;
  std::optional<int> code;
  std::optional<int> notify_source;
};

// An object with the eight plain fields and each optional one that is set; keys in sorted order.
void to_json(nlohmann::json& json, const InstallStateRecord& record);

// The percent as the record writes it: empty for exactly 0, else "%f" of the value as a double.
std::string PercentText(float percent);

// Fills a record for `status` and publishes it. The package name is
// "com.ziravizi.install.<sdk_product>" in a download-only run, else the app id.
void NotifyInstallStatus(std::string_view status, bool download_only, std::string_view sdk_product,
                         std::string_view app_id, float percent, std::string_view completed_length,
                         std::string_view total_length);

// Stores the record as its package name's row of the install-status database (a connection of
// its own), then sends one packet with it to the SDK client type twice, Global namespace first,
// then Local. Nothing is reported back: publishing never stops a run.
void PublishInstallState(const InstallStateRecord& record);
