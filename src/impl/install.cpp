#include "src/impl/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "ipc/client_type.h"
#include "ipc/ipc_query.h"
#include "platform/fs/locations.h"
#include "segdl/entry_handler.h"
#include "segdl/fetcher.h"
#include "segdl/result.h"
#include "src/global_config/global_config.h"
#include "src/impl/client_update_request.h"
#include "src/impl/http/http_response.h"
#include "src/impl/http/winhttp_client.h"
#include "utils/logger.h"
#include "utils/md5.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kReportInterval = std::chrono::milliseconds(500);
constexpr uint64_t kStopQueryTimeoutMs = 5000;
// The downloader's state files beside an archive.
constexpr char kPartialSuffix[] = ".temp";
constexpr char kIndexSuffix[] = ".segindex";

// A path counts as present when its status can be read, whatever it is (file, folder, link).
bool Present(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::exists(status);
}

bool SameMd5(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Stores the MD5 failure of a component's archive: the component, its URL and the MD5 found.
void StoreMd5Mismatch(const fs::path& archive, const data::Component& component, const std::string& local_md5) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.current_component.Set(component.name);
  config.error_code = kMd5Mismatch;
  config.detail_code_0 = Present(archive) ? 1 : 0;
  config.error_message.Set(component.url);
  config.error_message_1.Set(local_md5);
}

void RemoveStateFiles(const fs::path& archive) {
  std::error_code ignored;
  fs::remove(fs::path(archive.string() + kPartialSuffix), ignored);
  fs::remove(fs::path(archive.string() + kIndexSuffix), ignored);
}

}  // namespace

Install::Install(std::weak_ptr<IInstallNotify> notify, std::shared_ptr<const EngineClock> clock)
    : InstallImpl(std::move(notify), std::move(clock)) {}

Install::~Install() {
  // The downloader's own destructor stops a running download and waits for it.
  downloader_.reset();
}

fs::path Install::ArchivePath(const data::Component& component) {
  return GlobalConfig::Instance().download_dir / fs::path(component.name + ".7z");
}

int Install::Run() {
  OnStart();
  const int action = GlobalConfig::Instance().install_action;
  if (action == kDownloadAndInstall || action == kDownloadOnly) {
    if (const int result = DownloadStage(); result != 0) return result;
    if (action == kDownloadOnly) {
      Finish();
      return 0;
    }
  }
  if (action == kDownloadAndInstall || action == kInstallOnly) {
    if (const int result = InstallStage(); result != 0) return result;
  }
  Finish();
  return 0;
}

bool Install::StopRequested() {
  std::unique_lock lock(control_mutex);
  return Control(lock) == kStop;
}

int Install::DownloadStage() {
  OnDownloadInit();
  if (!RequestCompInfo()) return BadExit("request compinfo fail");
  Log("request compinfo success");
  const GlobalConfig& config = GlobalConfig::Instance();
  if (config.install_action == kDownloadAndInstall && !config.sdk_product.empty()) AskDownloadOnlyInstallerToStop();

  const CacheCheck cache = CheckComponentCache();
  const bool downloaded = cache == CacheCheck::kAllPresent || (cache == CacheCheck::kSomeMissing && Download());
  if (!downloaded) return BadExit("download fail");
  // A stop that came during the list request, the stop query, the cache check or a WinHTTP
  // retry ends the run here rather than letting the install go on.
  if (StopRequested()) {
    GlobalConfig::Instance().error_code = kStoppedByUser;
    return BadExit("download fail");
  }
  Log("download success");
  OnDownloadComplete();
  return 0;
}

bool Install::RequestCompInfo() {
  if (!components.empty()) return true;
  const GlobalConfig& config = GlobalConfig::Instance();
  std::optional<ClientUpdateInfo> info;
  if (stage() == kDownloadInit) {
    info = GetClientUpdateInfo();
  } else if (stage() == kBeginInstall && !config.sdk_product.empty()) {
    info = config_table.LoadClientUpdateInfo(config.channel_id.value_or(0));
    if (info) list_from_cache = true;
  }
  if (!info) return false;

  GlobalConfig::Instance().zerivivo_main_version = info->version;
  std::vector<data::Component> list = info->components;
  if (!config.full_install) FilterComponents(list, config.engine_type, config.client_type.value_or(-1));
  components = std::move(list);
  total_size = 0;
  for (const data::Component& component : components) total_size += component.size;
  return true;
}

std::optional<ClientUpdateInfo> Install::GetClientUpdateInfo() {
  const GlobalConfig& config = GlobalConfig::Instance();
  const bool sdk = !config.sdk_product.empty();
  const uint64_t channel = config.channel_id.value_or(0);
  std::optional<ClientUpdateInfo> info;
  if (sdk) info = config_table.LoadClientUpdateInfo(channel);
  if (!info) info = RequestClientUpdateInfo();
  if (sdk && info) config_table.SaveClientUpdateInfo(channel, *info);
  return info;
}

// component type                          kept when
// 1 (product)                             always
// 2 (virtualisation), 3 (Android image)   engine type 1
// 4 (chat mini-program)                   engine type 2, or client type 4
// any other                               never
void Install::FilterComponents(std::vector<data::Component>& list, int32_t engine_type, int32_t client_type) {
  std::erase_if(list, [&](const data::Component& component) {
    switch (component.type) {
      case kComponentProduct:
        return false;
      case kComponentVirtualisation:
      case kComponentAndroidImage:
        return engine_type != 1;
      case kComponentChatMiniProgram:
        return engine_type != 2 && client_type != 4;
      default:
        return true;
    }
  });
}

void Install::AskDownloadOnlyInstallerToStop() {
  QueryStopDownload query;
  query.channel_id = GlobalConfig::Instance().channel_id;
  // The answer is not used: a download-only installer stops on its own, and no answer means
  // there is none.
  ipc::IpcQuerier::Query<nlohmann::json>(ipc::ClientType::kInstallerDownloader, ipc::QueryId::kStopDownload, query,
                                         kStopQueryTimeoutMs, true)
      .wait();
}

Install::CacheCheck Install::CheckComponentCache() {
  CacheCheck result = CacheCheck::kAllPresent;
  for (size_t i = 0; i < components.size(); ++i) {
    const data::Component& component = components[i];
    const fs::path archive = ArchivePath(component);
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(archive, error)) || error) {
      if (result == CacheCheck::kAllPresent) result = CacheCheck::kSomeMissing;
      continue;
    }
    const std::string local_md5 = utils::GetFileMd5(archive);
    if (SameMd5(local_md5, component.md5)) {
      Log("{} already download md5 {}", archive.filename().string(), local_md5);
      verified_.insert(i);
      continue;
    }
    if (result == CacheCheck::kAllPresent) result = CacheCheck::kSomeMissing;
    if (!fs::remove(archive, error) || error) {
      // An archive that cannot be replaced must not be installed in place of the right one.
      Log("compare md5 fail, local md5 {}, expect md5 {}", local_md5, component.md5);
      StoreMd5Mismatch(archive, component, local_md5);
      result = CacheCheck::kFailed;
    }
  }
  return result;
}

bool Install::RemoveUnverifiedArchive(const fs::path& archive, const data::Component& component) {
  std::error_code error;
  fs::remove(archive, error);
  if (!error) return true;
  const std::string local_md5 = utils::GetFileMd5(archive);
  Log("compare md5 fail, local md5 {}, expect md5 {}", local_md5, component.md5);
  StoreMd5Mismatch(archive, component, local_md5);
  return false;
}

bool Install::Download() {
  // The WinHTTP retry writes into the folder as it stands: it must exist even when the
  // segmented download failed before making it.
  if (!platform::fs::CreateUserDirectories(GlobalConfig::Instance().download_dir)) {
    Log("create download dir fail, {}", GlobalConfig::Instance().download_dir.string());
  }
  {
    std::unique_lock lock(control_mutex);
    if (!downloader_) {
      downloader_ = std::make_unique<segdl::Fetcher>();
      downloader_->setThreadNum(static_cast<int>(std::thread::hardware_concurrency()));
    }
  }
  GlobalConfig& config = GlobalConfig::Instance();
  for (size_t i = 0; i < components.size(); ++i) {
    const data::Component& component = components[i];
    Log("start download {}", component.name);
    config.current_component.Set(component.name);
    const fs::path archive = ArchivePath(component);
    if (verified_.contains(i)) {
      OnDownloadProgress(100.0, component.size, component.type);
      downloaded_size += component.size;
      continue;
    }
    // Anything else at the archive's name was not checked by this run: it is fetched again.
    if (Present(archive) && !RemoveUnverifiedArchive(archive, component)) return false;
    if (!DoDownload(archive, component)) return false;

    const std::string local_md5 = utils::GetFileMd5(archive);
    if (!SameMd5(local_md5, component.md5)) {
      Log("compare md5 fail, local md5 {}, expect md5 {}", local_md5, component.md5);
      StoreMd5Mismatch(archive, component, local_md5);
      return false;
    }
    RemoveStateFiles(archive);
    downloaded_size += component.size;
    Log("download success {}", component.name);
  }
  const std::string total = std::to_string(total_size);
  Publish("active", 100.0f, total, total);
  config.current_component.Set(std::string());
  return true;
}

bool Install::DoDownload(const fs::path& archive, const data::Component& component) {
  GlobalConfig& config = GlobalConfig::Instance();
  auto stored = std::make_shared<std::atomic<int32_t>>(static_cast<int32_t>(segdl::Result::UNKNOWN_ERROR));
  std::shared_future<segdl::Result> run;
  {
    // The control check and the start under one lock: a Stop or Pause cannot fall between them.
    std::unique_lock lock(control_mutex);
    if (WaitWhilePaused(lock) == kStop) {
      config.error_code = kStoppedByUser;
      return false;
    }
    if (before_download_start) before_download_start();
    paused_notice_ = false;
    run = downloader_->start(
        component.url, archive.string(), [stored](segdl::Result result) { *stored = static_cast<int32_t>(result); },
        [this, &component](int64_t total, int64_t downloaded) { OnFetcherProgress(total, downloaded, component); },
        [](int64_t) {});
    current_run_ = run;
  }
  const segdl::Result result = run.get();
  if (result == segdl::Result::SUCCESSED) return WaitForFileLanded({archive});
  if (result == segdl::Result::CANCELED || StopRequested()) {
    config.error_code = kStoppedByUser;
    return false;
  }
  config.error_code = kDownloadFailed;
  config.detail_code_0 = static_cast<int32_t>(result);
  Log("curl download error, code: {} ({})", static_cast<int32_t>(result), segdl::ResultWords(result));
  std::error_code ignored;
  fs::remove(archive, ignored);
  if (!RetryOverWinHttp(archive, component)) return false;
  return WaitForFileLanded({archive});
}

bool Install::RetryOverWinHttp(const fs::path& archive, const data::Component& component) {
  GlobalConfig& config = GlobalConfig::Instance();
  const http::HttpResponse answer = http::WinHttpDownload(
      component.url, archive, [this, &component](double percent) {
        OnDownloadProgress(percent, component.size, component.type);
      });
  if (answer.http_code >= 400 || answer.error_code != 0) {
    config.detail_code_1 = answer.error_code;
    config.detail_code_2 = answer.http_code;
    Log("winhttp download error, httpcode {}, errorcode {}", answer.http_code, http::ErrorCodeText(answer));
    // The client writes an error answer's body to the target too: it is no archive.
    std::error_code ignored;
    fs::remove(archive, ignored);
    return false;
  }
  config.error_code = kSuccess;
  config.detail_code_0 = 0;
  return true;
}

void Install::OnFetcherProgress(int64_t total, int64_t downloaded, const data::Component& component) {
  int32_t state = segdl::EntryHandler::STOPPED;
  {
    std::unique_lock lock(control_mutex);
    state = downloader_->state();
    // A pause that came before the downloader had its slices was ignored by it: apply it now.
    if (Control(lock) == kPause && state == segdl::EntryHandler::DOWNLOADING) {
      downloader_->pause();
      paused_notice_ = true;
    }
  }
  if (state == segdl::EntryHandler::DOWNLOADING) {
    if (total > 0) {
      const double percent = static_cast<double>(std::clamp<int64_t>(downloaded, 0, total)) * 100.0 /
                             static_cast<double>(total);
      OnDownloadProgress(percent, component.size, component.type);
    }
  } else if (state == segdl::EntryHandler::PAUSED && paused_notice_.exchange(false)) {
    Publish("paused");
  }
}

void Install::OnDownloadInit() {
  if (SetStage(kDownloadInit)) Publish("INIT");
}

void Install::OnDownloadComplete() {
  if (SetStage(kDownloadComplete)) Publish("complete");
}

void Install::OnDownloadProgress(double percent, uint64_t size, ComponentType type) {
  if (!SetStage(kDownloading)) return;
  const auto now = clock().SteadyNow();
  if (!last_report_) last_report_ = now;
  if (now - *last_report_ < kReportInterval || total_size == 0 || std::isnan(percent)) return;
  last_report_ = now;

  const double done = std::min(std::clamp(percent, 0.0, 100.0) / 100.0 * static_cast<double>(size) +
                                   static_cast<double>(downloaded_size),
                               static_cast<double>(total_size));
  // Never backwards: a WinHTTP retry starts its component again from 0. The percent and the
  // byte count of a record come from the one held count, so they always agree.
  reported_done_ = std::max(reported_done_, done);
  const double overall = reported_done_ / static_cast<double>(total_size) * 100.0;
  Publish("active", static_cast<float>(overall), std::to_string(static_cast<uint64_t>(reported_done_)),
          std::to_string(total_size));
  TellFrontEnd({.stage = kDownloading, .type = type, .percent = overall, .total = std::nullopt});
}

void Install::Pause() {
  std::unique_lock lock(control_mutex);
  SetControl(lock, kPause);
  if (downloader_ && downloader_->state() == segdl::EntryHandler::DOWNLOADING) {
    downloader_->pause();
    paused_notice_ = true;
  }
}

void Install::Resume() {
  std::unique_lock lock(control_mutex);
  SetControl(lock, kResume);
  if (Control(lock) != kResume) return;  // stopped: nothing to resume
  paused_notice_ = false;
  if (downloader_ && downloader_->state() == segdl::EntryHandler::PAUSED) downloader_->resume();
}

void Install::Stop() {
  std::shared_future<segdl::Result> run;
  {
    std::unique_lock lock(control_mutex);
    SetControl(lock, kStop);
    run = current_run_;
  }
  // Outside the lock: the downloader's progress task takes it while the download ends.
  StopDownloader(run);
}

void Install::StopDownloader(const std::shared_future<segdl::Result>& run) {
  if (!run.valid()) return;
  // The downloader exists whenever a run was started, and lives as long as the engine.
  downloader_->stop();
  run.wait();
}
