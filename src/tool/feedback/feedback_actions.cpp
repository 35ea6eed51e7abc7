/*
 * Carries out the feedback actions: the run's error codes are read from the global config, a
 * diagnosis upload may be started, its path and the codes go to the clipboard, and a page address
 * is assembled from device, hardware and version details, then handed to the shell only when it is
 * https.
 */
#include "src/tool/feedback/feedback_actions.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/feedback/diagnosis_environment.h"
#include "common/feedback/display_adapters.h"
#include "common/feedback/system_summary.h"
#include "src/global_config/global_config.h"
#include "src/tool/feedback/diagnosis_upload_start.h"
#include "src/tool/feedback/feedback_site.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/clipboard.h"
#include "utils/cpu_info.h"
#include "utils/logger.h"
#include "utils/shell.h"
#include "utils/system_version.h"
#include "utils/text.h"

namespace {

constexpr char kClientTag[] = "zerivivo-install";

// Each empty field of customInfo is marked with the literal text null.
std::string OrNull(const std::string& text) { return text.empty() ? "null" : text; }

// "<processor>|<adapter names joined by ";">|<whole GiB of memory, rounded down>".
std::string ClientInfo() {
  int vendor = 0;
  std::string processor;
  // Only the processor name is used; the vendor code is filled in and dropped.
  utils::GetCpuInfo(diagnosis::CurrentEnvironment()->cpuid, &vendor, &processor);
  // Shifting by 30 divides by 2^30, so 17179869184 bytes gives 16.
  return fmt::format("{}|{}|{}", processor,
                     fmt::join(diagnosis::DisplayAdapterNames(diagnosis::NameEncoding::kUtf8), ";"),
                     diagnosis::TotalMemoryBytes() >> 30);
}

std::string ClientVersion(const std::string& version) {
  // A version set in the global config wins; otherwise the client's version, component 1's version
  // and a fixed suffix are joined with "|".
  if (!version.empty()) return version;
  const ClientPaths& paths = ClientPaths::Instance();
  return fmt::format("{}|{}|Corvane", utils::WideToUtf8(paths.GetVersion()),
                     utils::WideToUtf8(paths.GetComponentVersion(1)));
}

// Hands an https address to the desktop. Anything else would be started as a program, so it is
// refused.
void OpenPage(const std::string& address) {
  if (!utils::IsHttpsUrl(address)) {
    Log("feedback page not opened, not an https address: {}", address);
    return;
  }
  // A non-zero return is the shell's error code; the page is only logged, not retried.
  const uint32_t error = utils::ShellExecuteOpen(utils::Utf8ToWide(address), L"", false, L"");
  if (error != 0) Log("open feedback page fail, error [{}]", error);
}

}  // namespace

std::string FormatErrorCodes() {
  const GlobalConfig& config = GlobalConfig::Instance();
  return fmt::format("code-{}-d0-{}-d1-{}-d2-{}-d3-{}", config.error_code, config.detail_code_0,
                     config.detail_code_1, config.detail_code_2, config.detail_code_3);
}

void CopyDiagnosisInfo(const std::string& diagnosis_path, const std::string& error_codes) {
  const std::string text =
      fmt::format("Diagnosis Path: {}\nChannel Id: {}\n{}", diagnosis_path,
                  static_cast<uint32_t>(ClientPaths::Instance().GetChannelId()), error_codes);
  // Only ClipboardException is caught; any other exception reaches the caller.
  try {
    utils::CopyTextToClipboard(text);
  } catch (const utils::ClipboardException& error) {
    Log("copy diagnosis info fail: {}, error [{}]", error.what(), error.code);
  }
}

std::string BuildFeedbackPageUrl(const std::string& device_id, const std::string& client_tag, const std::string& info,
                                 const std::string& extra, const std::string& version) {
  // The device id's last four characters; a shorter one whole.
  const std::string nickname = "隐士" + device_id.substr(device_id.size() < 4 ? 0 : device_id.size() - 4);
  // The quotes around the logo address are literal and get percent-encoded with the rest.
  const std::string avatar = "\"" + DefaultProductLogoUrl() + "\"";
  const std::string custom_info =
      fmt::format("{}|{}|{}|null|null|0", OrNull(client_tag), OrNull(info), OrNull(extra));
  const std::pair<std::string_view, std::string> values[] = {
      {"nickname", nickname},
      {"avatar", avatar},
      {"openid", device_id},
      {"clientInfo", ClientInfo()},
      {"clientVersion", ClientVersion(version)},
      {"osVersion", "windows|" + utils::GetOsVersion()},
      {"customInfo", custom_info},
  };
  std::string address = FeedbackProductPageUrl();
  // The first pair follows '?' and each later one '&', giving ...?nickname=...&avatar=... in the
  // array's order.
  char separator = '?';
  for (const auto& [key, value] : values) {
    address += fmt::format("{}{}={}", separator, key, utils::UrlEncode(value));
    separator = '&';
  }
  return address;
}

void JoinFeedbackGroup(const std::string& group_link, bool with_diagnosis) {
  OpenPage(group_link);
  // The link is opened first, so a refused link still leaves the diagnosis text on the clipboard.
  if (with_diagnosis) CopyDiagnosisInfo(StartDiagnosisUpload(), FormatErrorCodes());
}

void OpenFeedbackForum(bool with_diagnosis) {
  const std::string error_codes = FormatErrorCodes();
  std::string info = error_codes;
  if (with_diagnosis) {
    // Within the 60 s spacing this is the earlier bundle's path; when no bundle could start it is
    // empty and the page sends null.
    info = StartDiagnosisUpload();
    CopyDiagnosisInfo(info, error_codes);
  }
  // An unset version becomes empty, so ClientVersion falls back to the installed versions.
  OpenPage(BuildFeedbackPageUrl(TolvexClient::TolvexDeviceId(), kClientTag, info, "",
                                GlobalConfig::Instance().version.value_or(std::string())));
}
