#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "src/impl/env_info.h"

// The app-detail request: the name and icon of the app a host application asks to have installed
// with the engine, as the maker's app-detail service describes it.

// The app's entry in the service's answer.
struct AppDetail {
  std::string pkg_name;
  std::string app_name;         // the display name
  std::string icon;             // picture URL
  std::string downloader_icon;  // the icon the installer downloads and shows
  std::optional<std::string> developer;

  bool operator==(const AppDetail&) const = default;
};

// Reads the four required texts (absent or not text: the JSON library's exception) and
// "developer" when the object has it.
void from_json(const nlohmann::json& json, AppDetail& detail);

// The request's body.
struct AppDetailRequest {
  std::string pkg_name;
  EnvInfo env_info;
};

// Writes "env_info" and "pkg_name".
void to_json(nlohmann::json& json, const AppDetailRequest& request);

// Path of the app-detail service.
inline constexpr char kAppDetailPath[] = "/pc_zuq_client/pczuq_get_app_detail";
// The request blocks the window's construction: a trickling service is cut off after this long,
// and an answer is read up to this size (an app's entry is small; anything longer is refused).
inline constexpr std::chrono::seconds kAppDetailTimeLimit{15};
inline constexpr size_t kAppDetailAnswerLimit = 1 << 20;

// The request body for `pkg_name` with a fresh environment record: compact JSON, keys sorted.
std::string BuildAppDetailRequest(const std::string& pkg_name);

// The service's entry for `pkg_name`, or none on any failure (transport, HTTP status above 399,
// an empty, oversized or unreadable answer, no entry for the name, a required member missing or
// not text). Answers are kept for the life of the process: a name answered once is never asked
// again; after a failure the next call asks again. Blocks for the request; any thread. Needs
// ClientPaths::Init.
std::optional<AppDetail> GetAppDetail(const std::string& pkg_name);
