#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

// Self-update: at start-up the installer asks the downloader-policy service whether a newer
// installer should replace it, downloads that one into its private temporary folder and starts
// it with self-update disabled. Start-up calls IsNeedSelfUpdate, then (only after true) Update,
// then (only after true) RunNewInstaller, all on its own thread; the download URL and the
// downloaded file's path are kept between the calls under a lock.

// The "data" object of the policy service's answer.
struct DownloaderPolicy {
  int32_t need_update = 0;  // 1: a newer installer is to be installed
  int32_t policy_id = 0;
  int32_t supply_id = 0;
  std::string download_url;
  // Optional: what the downloaded file must match when the service gives it.
  std::optional<std::string> md5;  // 32 hexadecimal digits
  std::optional<uint64_t> size;
};

// The four keys are required ("need_update" may be a boolean: 0 or 1); "md5" and "size" are
// optional. Throws nlohmann::json::exception for a missing key or a value of the wrong kind,
// std::invalid_argument for an "md5" that is not 32 hexadecimal digits.
void from_json(const nlohmann::json& value, DownloaderPolicy& policy);

// The request body: compact JSON {"env_info": <environment record>, "report_data": <from_source>,
// "version": <installer version>}.
std::string BuildDownloaderPolicyRequest();

// Asks the service (libcurl, then once over WinHTTP); true when it answered "SUCCESS" with
// need_update 1. Keeps the policy of every "SUCCESS" answer for Update.
bool IsNeedSelfUpdate();

// Downloads the kept URL (https only) to "zerivivo_installer_<n>.exe" in the private temporary
// folder, over libcurl and then once over WinHTTP. The file is created exclusively with mode
// 0600 before a transport writes it and made executable (0700) only when a 2xx answer with a
// body arrived whole and matched the policy's md5 and size; otherwise it is removed. True when
// the file is ready; its path is kept for RunNewInstaller.
bool Update();

// Starts the downloaded installer with "--disable-self-update" "1" and the installer's rights;
// true when it runs.
bool RunNewInstaller();

// Replaces the clock that names the download (100-nanosecond units since 1970); an empty
// function restores the system clock.
void SetSelfUpdateClockForTesting(std::function<int64_t()> clock);
