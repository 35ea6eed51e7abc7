#include "utils/embedded_sevenzip.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/fs/locations.h"
#include "platform/resources/resources.h"
#include "platform/sevenzip/error.h"
#include "platform/sevenzip/library.h"
#include "utils/resource_file.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using platform::sevenzip::Error;
using platform::sevenzip::ErrorCode;

// Removes the folder with everything in it when the scope ends.
class FolderRemover {
 public:
  explicit FolderRemover(fs::path folder) : folder_(std::move(folder)) {}
  ~FolderRemover() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;

 private:
  fs::path folder_;
};

const platform::sevenzip::Library* Load() {
  if (platform::resources::Find(platform::sevenzip::kLibraryResourceId, platform::sevenzip::kLibraryResourceType) ==
      nullptr) {
    throw Error(ErrorCode::kLibraryNotFound, "this program embeds no 7-Zip library");
  }
  const std::optional<fs::path> temp = platform::fs::PrivateTempDir();
  if (!temp) {
    throw Error(ErrorCode::kLibraryOpenFailed, fmt::format("no private temporary folder ({}) for the embedded 7-Zip library",
                                                           platform::fs::PrivateTempDirPath().string()));
  }
  std::string pattern = (*temp / "7z-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw Error(ErrorCode::kLibraryOpenFailed, fmt::format("cannot make a folder for the embedded 7-Zip library in {}: {}",
                                                           temp->string(), std::strerror(errno)));
  }
  const FolderRemover remover{fs::path(pattern)};
  const fs::path file = fs::path(pattern) / "7z.so";
  const uint32_t written = WriteResourceToFile(platform::sevenzip::kLibraryResourceId, Utf8ToWide(file.string()),
                                               Utf8ToWide(platform::sevenzip::kLibraryResourceType));
  if (written != 0) {
    throw Error(ErrorCode::kLibraryOpenFailed, fmt::format("cannot write the embedded 7-Zip library to {}: {}",
                                                           file.string(), std::strerror(static_cast<int>(written))));
  }
  // Never deleted: a loaded 7-Zip library is never unloaded (it runs threads of its own).
  return new platform::sevenzip::Library(file);
}

}  // namespace

const platform::sevenzip::Library& EmbeddedSevenZip() {
  static std::mutex mutex;
  static const platform::sevenzip::Library* loaded = nullptr;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (loaded == nullptr) loaded = Load();
  return *loaded;
}

}  // namespace utils
