#include "utils/embedded_sevenzip.h"

#include <mutex>

#include "platform/resources/resources.h"
#include "platform/sevenzip/error.h"
#include "platform/sevenzip/library.h"

namespace utils {
namespace {

// The memory file's name, as /proc/<pid>/maps shows the loaded library: "/memfd:<name> (deleted)".
constexpr char kMemoryFileName[] = "zerivivo-7z.so";

const platform::sevenzip::Library* Load() {
  const platform::resources::Resource* resource =
      platform::resources::Find(platform::sevenzip::kLibraryResourceId, platform::sevenzip::kLibraryResourceType);
  if (resource == nullptr) {
    throw platform::sevenzip::Error(platform::sevenzip::ErrorCode::kLibraryNotFound,
                                    "this program embeds no 7-Zip library");
  }
  // Never deleted: a loaded 7-Zip library is never unloaded (it runs threads of its own).
  return new platform::sevenzip::Library(kMemoryFileName, resource->data);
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
