#include "common/feedback/diagnosis_collector.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/feedback/diagnosis_environment.h"
#include "common/feedback/diagnosis_log.h"
#include "common/feedback/event_log_export.h"
#include "common/feedback/file_util.h"
#include "common/feedback/log_copy.h"
#include "platform/fs/locations.h"
#include "platform/sevenzip/archive_writer.h"
#include "platform/sevenzip/error.h"
#include "platform/sevenzip/library.h"
#include "utils/client_paths.h"
#include "utils/embedded_sevenzip.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace diagnosis {
namespace {

constexpr char kLibraryName[] = "7za.dll";

// One collection at a time: they share the bundle folder's name, the process samplers and the
// saved machine times.
std::mutex g_collection_mutex;

// Libraries loaded for packing, by file identity; a library is never unloaded, so each file is
// loaded once. Guarded by g_collection_mutex.
std::map<std::string, std::unique_ptr<platform::sevenzip::Library>> g_libraries;

fs::path Utf8Path(const std::wstring& path) { return utils::WideToUtf8(path); }

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The client's library files that stand there, in the order they are tried: the product
// folder's, then the install-resources folder's (where the install stage writes it). Nothing is
// created on the way.
std::vector<fs::path> LibraryFiles() {
  std::vector<fs::path> files;
  const fs::path product = Utf8Path(ClientPaths::Instance().GetComponentDir(1)) / kLibraryName;
  if (Exists(product)) files.push_back(product);
  const fs::path temp = ClientPaths::GetTempDir(0);
  const fs::path resources = temp.empty() ? fs::path() : temp / "install-resources" / kLibraryName;
  if (!resources.empty() && Exists(resources)) files.push_back(resources);
  return files;
}

// The loaded library at `path`; throws platform::sevenzip::Error when it cannot be loaded.
const platform::sevenzip::Library& LoadLibrary(const fs::path& path) {
  struct stat status {};
  const std::string key = ::lstat(path.c_str(), &status) == 0
                              ? fmt::format("{}:{}:{}:{}", path.string(), status.st_dev, status.st_ino, status.st_mtim.tv_nsec)
                              : path.string();
  auto found = g_libraries.find(key);
  if (found == g_libraries.end()) {
    found = g_libraries.emplace(key, std::make_unique<platform::sevenzip::Library>(path)).first;
  }
  return *found->second;
}

// The library to pack with: the first library file of the client's that loads, else the
// embedded one (a machine where no install stage ever ran has no file; one cut off on a full disk
// may leave a file that is no library). Throws platform::sevenzip::Error.
const platform::sevenzip::Library& ChooseLibrary() {
  for (const fs::path& file : LibraryFiles()) {
    try {
      return LoadLibrary(file);
    } catch (const platform::sevenzip::Error& error) {
      Log("7-Zip library file {} not used: {}", file.string(), error.what());
    }
  }
  return utils::EmbeddedSevenZip();
}

// The regular files directly in the bundle folder, by name.
std::vector<fs::path> BundleFiles(const fs::path& bundle, int bundle_fd) {
  std::vector<fs::path> files;
  const int listing_fd = ::dup(bundle_fd);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    if (listing_fd >= 0) ::close(listing_fd);
    return files;
  }
  while (const dirent* entry = ::readdir(listing)) {
    struct stat status {};
    if (::fstatat(bundle_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      files.push_back(bundle / entry->d_name);
    }
  }
  ::closedir(listing);
  std::sort(files.begin(), files.end());
  return files;
}

// The cause when the archive could not be written; empty when it was.
std::string Pack(const fs::path& archive, const std::vector<fs::path>& files) {
  try {
    platform::sevenzip::ArchiveWriter(ChooseLibrary(), "7z").Write(archive, files);
    return {};
  } catch (const platform::sevenzip::Error& error) {
    return error.what();
  }
}

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

void CollectInto(const fs::path& bundle, int bundle_fd, const std::vector<fs::path>& further_files,
                 const std::atomic<bool>* stop) {
  const ClientPaths& paths = ClientPaths::Instance();
  WriteDiagnosisLog(bundle);
  if (Stopped(stop)) return;
  ExportEventLogs(bundle);

  // The writer skips every copy once `stop` is set.
  BundleWriter writer(bundle_fd, CurrentEnvironment()->log_tree_budget, stop);
  writer.CopySetupLogs();
  writer.CopyClientLogs(Utf8Path(paths.GetComponentRoot(1)));
  writer.CopyLogTree("[kendu]", Utf8Path(paths.GetComponentDir(2)) / "logs");
  writer.CopyLogTree("[image]", Utf8Path(paths.GetComponentDir(3)) / "logs");
  writer.CopyLogTree("[vellor]", Utf8Path(paths.GetAppsDir()) / "logs");
  writer.CopyTempLogs();
  const std::optional<fs::path> user_temp = platform::fs::PrivateTempDir();
  if (user_temp) writer.CopyLogTree("[render]", *user_temp / "AndroidEmulator");
  writer.CopyLogTree("[vospa]", Utf8Path(paths.GetDataPath()) / "vospa_data" / "log");
  if (user_temp) writer.CopyLogTree("[cloud_sdk]", *user_temp / "gbus_cgsdk");
  for (const fs::path& file : further_files) writer.CopyFurtherFile(file);
}

// Collects and packs; the cause when no archive was written, empty when one was.
std::string Collect(const fs::path& archive, const std::vector<fs::path>& further_files, const std::atomic<bool>* stop) {
  std::error_code ec;
  fs::remove_all(archive, ec);
  const fs::path bundle = archive.parent_path() / kBundleFolderName;
  fs::remove_all(bundle, ec);
  fs::create_directories(archive.parent_path(), ec);
  if (::mkdir(bundle.c_str(), 0700) != 0) {
    return fmt::format("cannot make the bundle folder {}: {}", bundle.string(), std::strerror(errno));
  }

  std::string cause;
  {
    const UniqueFd bundle_fd(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (bundle_fd.get() < 0) {
      cause = fmt::format("cannot open the bundle folder {}: {}", bundle.string(), std::strerror(errno));
    } else {
      CollectInto(bundle, bundle_fd.get(), further_files, stop);
      cause = Stopped(stop) ? "stopped by shut-down" : Pack(archive, BundleFiles(bundle, bundle_fd.get()));
    }
  }
  fs::remove_all(bundle, ec);
  return cause;
}

}  // namespace

bool CollectDiagnosis(const fs::path& archive, const std::vector<fs::path>& further_files,
                      const std::atomic<bool>* stop, std::string* failure) {
  std::lock_guard lock(g_collection_mutex);
  const std::string cause = Collect(archive, further_files, stop);
  if (cause.empty()) return true;
  // A bundle the user was told about is not there: the one trace of why.
  Log("diagnosis bundle {} not written: {}", archive.filename().string(), cause);
  if (failure != nullptr) *failure = cause;
  return false;
}

std::string DiagnosisTickText(std::chrono::system_clock::time_point when) {
  const auto since_1970 = when.time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(since_1970).count());
}

fs::path LocalArchivePath(const std::string& tick_text) {
  const fs::path temp = ClientPaths::GetTempDir(0);
  if (temp.empty()) return {};
  return temp / utils::WideToAnsi(utils::Utf8ToWide("ZerivivoDiagnosis-" + tick_text + ".7z"));
}

}  // namespace diagnosis
