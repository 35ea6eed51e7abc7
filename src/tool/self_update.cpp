#include "src/tool/self_update.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "platform/fs/locations.h"
#include "src/global_config/global_config.h"
#include "src/impl/env_info.h"
#include "src/impl/http/curl_download.h"
#include "src/impl/http/curl_post.h"
#include "src/impl/http/http_response.h"
#include "src/impl/http/service_url.h"
#include "src/impl/http/winhttp_client.h"
#include "utils/command_line.h"
#include "utils/logger.h"
#include "utils/md5.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPolicyPath[] = "/se_drm/pczuq_get_downloader_policy";

// What the steps hand on to each other; start-up runs them on one thread, tests on several.
struct SelfUpdateState {
  std::mutex mutex;
  DownloaderPolicy policy;     // of the last "SUCCESS" answer
  fs::path installer;          // the last download that passed every check
  std::function<int64_t()> clock;
};

SelfUpdateState& State() {
  static SelfUpdateState state;
  return state;
}

int64_t Now100ns() {
  std::function<int64_t()> clock;
  {
    std::lock_guard lock(State().mutex);
    clock = State().clock;
  }
  if (clock) return clock();
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(since_1970).count();
}

bool IsMd5Text(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Size of the regular file at `path`; empty for anything else.
std::optional<uint64_t> RegularFileSize(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

using Transport = http::HttpResponse (*)(const std::string& url, const fs::path& target);

http::HttpResponse DownloadOverCurl(const std::string& url, const fs::path& target) {
  return http::CurlDownload(url, target);
}

http::HttpResponse DownloadOverWinHttp(const std::string& url, const fs::path& target) {
  return http::WinHttpDownload(url, target, {});
}

// One transport's try. The file is made here, exclusively and private, so the transport only
// ever writes into our own empty file; a try that fails leaves no file. Only a 2xx answer with a
// body counts: a redirect or error page, or an empty file, is no installer.
bool DownloadOnce(Transport transport, const std::string& url, const fs::path& target,
                  http::HttpResponse& response) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    response = {};
    http::SetSystemError(response, errno);
    return false;
  }
  ::close(fd);
  response = transport(url, target);
  const std::optional<uint64_t> size = RegularFileSize(target);
  const bool ok = !http::TransferFailed(response) && response.http_code >= 200 && response.http_code <= 299 &&
                  size.value_or(0) > 0;
  if (!ok) RemoveQuietly(target);
  return ok;
}

// The checks the policy allows beyond a complete answer. Logs a mismatch.
bool MatchesPolicy(const fs::path& target, const DownloaderPolicy& policy) {
  if (policy.size) {
    const uint64_t size = RegularFileSize(target).value_or(0);
    if (size != *policy.size) {
      Log("downloaded installer size mismatch, expected: {}, got: {}", *policy.size, size);
      return false;
    }
  }
  if (policy.md5) {
    const std::string md5 = utils::GetFileMd5(target);
    if (strcasecmp(md5.c_str(), policy.md5->c_str()) != 0) {
      Log("downloaded installer md5 mismatch, expected: {}, got: {}", *policy.md5, md5);
      return false;
    }
  }
  return true;
}

}  // namespace

void from_json(const nlohmann::json& value, DownloaderPolicy& policy) {
  const nlohmann::json& need_update = value.at("need_update");
  policy.need_update = need_update.is_boolean() ? (need_update.get<bool>() ? 1 : 0) : need_update.get<int32_t>();
  policy.policy_id = value.at("policy_id").get<int32_t>();
  policy.supply_id = value.at("supply_id").get<int32_t>();
  policy.download_url = value.at("download_url").get<std::string>();

  policy.md5.reset();
  policy.size.reset();
  if (const auto md5 = value.find("md5"); md5 != value.end()) {
    std::string text = md5->get<std::string>();
    if (!IsMd5Text(text)) throw std::invalid_argument("md5 is not 32 hexadecimal digits");
    policy.md5 = std::move(text);
  }
  if (const auto size = value.find("size"); size != value.end()) {
    if (!size->is_number_unsigned()) throw std::invalid_argument("size is not a non-negative integer");
    policy.size = size->get<uint64_t>();
  }
}

std::string BuildDownloaderPolicyRequest() {
  const GlobalConfig& config = GlobalConfig::Instance();
  const nlohmann::json body = {
      {"env_info", GetEnvInfo()},
      {"report_data", config.from_source},
      {"version", config.version.value()},
  };
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool IsNeedSelfUpdate() {
  const std::string url = http::ServiceUrl(http::Service::kDownloaderPolicy, kPolicyPath);
  std::string body;
  try {
    body = BuildDownloaderPolicyRequest();
  } catch (const std::exception& e) {
    Log("build request fail, message: {}", e.what());
    return false;
  }

  http::HttpResponse response = http::CurlPostJson(url, body);
  if (http::AnswerFailed(response)) {
    response = http::WinHttpPost(url, body, "");
    if (http::AnswerFailed(response)) {
      Log("http request fail, error_code: {}, http_code: {}", http::ErrorCodeText(response), response.http_code);
      return false;
    }
  }

  try {
    const nlohmann::json answer = nlohmann::json::parse(response.body);
    if (answer.at("msg").get<std::string>() != "SUCCESS") return false;
    const DownloaderPolicy policy = answer.at("data").get<DownloaderPolicy>();
    std::lock_guard lock(State().mutex);
    State().policy = policy;
    return policy.need_update == 1;
  } catch (const std::exception& e) {
    Log("json parse fail, message: {}", e.what());
    return false;
  }
}

bool Update() {
  DownloaderPolicy policy;
  {
    std::lock_guard lock(State().mutex);
    policy = State().policy;
    State().installer.clear();
  }
  // An address from the service's answer is fetched only over verified TLS.
  if (!utils::IsHttpsUrl(policy.download_url)) {
    Log("download url is not https, not fetched: {}", policy.download_url);
    return false;
  }
  const std::optional<fs::path> temp = platform::fs::PrivateTempDir();
  if (!temp) {
    Log("no private temporary folder for the new installer");
    return false;
  }
  const fs::path target = *temp / fmt::format("zerivivo_installer_{}.exe", Now100ns() % 10000);
  // Whatever stands at the name goes first: a leftover file or folder, or a link (itself, never
  // what it points to).
  RemoveQuietly(target);

  http::HttpResponse response;
  if (!DownloadOnce(&DownloadOverCurl, policy.download_url, target, response) &&
      !DownloadOnce(&DownloadOverWinHttp, policy.download_url, target, response)) {
    Log("http download fail, error_code: {}, http_code: {}", http::ErrorCodeText(response), response.http_code);
    return false;
  }
  if (!MatchesPolicy(target, policy)) {
    RemoveQuietly(target);
    return false;
  }
  // Executable only now that every check has passed.
  if (::chmod(target.c_str(), 0700) != 0) {
    Log("make new installer executable fail, error: {}", errno);
    RemoveQuietly(target);
    return false;
  }
  std::lock_guard lock(State().mutex);
  State().installer = target;
  return true;
}

bool RunNewInstaller() {
  fs::path installer;
  {
    std::lock_guard lock(State().mutex);
    installer = State().installer;
  }
  if (installer.empty()) {
    Log("no new installer to run");
    return false;
  }
  // The new installer carries on the install: it keeps this installer's rights.
  const uint32_t error = utils::ShellExecuteOpen(utils::Utf8ToWide(installer.string()),
                                                 utils::BuildCommandLine({{"disable-self-update", "1"}}), false, L"");
  if (error != 0) {
    Log("run new installer fail, error: {}", error);
    return false;
  }
  return true;
}

void SetSelfUpdateClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard lock(State().mutex);
  State().clock = std::move(clock);
}
