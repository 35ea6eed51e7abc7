#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/impl/client_update_info.h"
#include "src/impl/install_impl.h"
#include "src/impl/oem_table.h"

namespace segdl {
class Fetcher;
enum class Result : int32_t;
}  // namespace segdl

// The install engine's one run: the stage order per install action, the user's control, the
// download stage (component list, stop query to a download-only installer, archives already on
// disk, segmented download with one WinHTTP retry, MD5 check, progress) and the install stage
// (registry records, the 7-Zip library, unpacking, setup programs; install_stage.cpp).
class Install : public InstallImpl {
 public:
  explicit Install(std::weak_ptr<IInstallNotify> notify,
                   std::shared_ptr<const EngineClock> clock = std::make_shared<EngineClock>());
  // Stops and waits for a running download. libcurl's global state is left alone: other
  // threads of the process may still be transferring.
  ~Install() override;

  int Run() override;
  void Stop() override;
  void Pause() override;
  void Resume() override;

  // The archive of a component: "<download folder>/<name>.7z".
  static std::filesystem::path ArchivePath(const data::Component& component);
  // Keeps the components the engine and client type need, in order (see the .cpp's table).
  static void FilterComponents(std::vector<data::Component>& list, int32_t engine_type, int32_t client_type);

 protected:
  // The install stage after the download stage (or alone, for an install-only run): 0, or the
  // result of BadExit.
  virtual int InstallStage();
  // The unpack folder of a component: "<data folder>/Component/<name>".
  static std::filesystem::path UnpackFolder(const data::Component& component);
  // The component list of this run; false when none could be obtained.
  bool RequestCompInfo();

  // Called with `control_mutex` held between the control check and the start of a segmented
  // download, so that tests can fire control requests exactly there.
  std::function<void()> before_download_start;

  uint64_t total_size = 0;
  uint64_t downloaded_size = 0;
  bool list_from_cache = false;
  oem::OemTable config_table;

 private:
  enum class CacheCheck { kAllPresent, kSomeMissing, kFailed };

  int DownloadStage();
  std::optional<ClientUpdateInfo> GetClientUpdateInfo();
  void AskDownloadOnlyInstallerToStop();
  CacheCheck CheckComponentCache();
  bool Download();
  bool DoDownload(const std::filesystem::path& archive, const data::Component& component);
  bool RetryOverWinHttp(const std::filesystem::path& archive, const data::Component& component);
  // Removes an archive found present that this run's cache check did not match; false, with
  // error 7, when it stays.
  bool RemoveUnverifiedArchive(const std::filesystem::path& archive, const data::Component& component);
  void StopDownloader(const std::shared_future<segdl::Result>& run);
  bool StopRequested();

  // The install stage's steps; each failing one stores its error code and details.
  bool SetPreRegistry();
  bool ReleaseUnzipTool();
  bool InstallComps();
  // Up to three attempts, each from an empty folder; an attempt with any refused or failed item
  // fails as a whole.
  bool UnzipComponent(const data::Component& component, const std::filesystem::path& unpack_folder);
  bool VerifyClientFiles(const data::Component& component, const std::filesystem::path& unpack_folder);
  bool ExecuteSetup(const std::filesystem::path& unpack_folder);
  bool SetPostRegistry();
  void WriteUninstallEntry();
  void WriteAutoStartSwitches();

  void OnDownloadInit();
  void OnDownloadComplete();
  void OnDownloadProgress(double percent, uint64_t size, ComponentType type);
  // The downloader's progress report for `component`.
  void OnFetcherProgress(int64_t total, int64_t downloaded, const data::Component& component);

  std::atomic<bool> paused_notice_{false};
  // Created on first use under control_mutex, kept for the engine's life.
  std::unique_ptr<segdl::Fetcher> downloader_;
  // The result of the segmented download now running (or the last one); under control_mutex.
  std::shared_future<segdl::Result> current_run_;
  // Archives this run's cache check found with their expected MD5, by index into components.
  std::set<size_t> verified_;
  // Progress throttle and the most bytes of the run reported done; progress sources only, one
  // at a time.
  std::optional<std::chrono::steady_clock::time_point> last_report_;
  double reported_done_ = 0.0;
};
