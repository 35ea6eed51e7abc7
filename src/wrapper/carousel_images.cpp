/*
 * Builds a folder for the carousel pictures, fills it with fresh downloads and tells each page
 * which picture to draw. The download thread writes an entry's local path before each transfer and
 * its downloaded flag after it. The UI thread reads through CarouselPagePicture. Both sides take
 * the same mutex, so a page sees either the whole downloaded set or the skin's pictures.
 */
#include "src/wrapper/carousel_images.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "src/global_config/app_id.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/picture_download.h"
#include "utils/client_paths.h"
#include "utils/logger.h"

namespace {

constexpr char kDefaultKey[] = "Zerivivo";
constexpr int kInstallResourcesIndex = 2;

// A function-local static exists on first use, whatever order the files' statics are initialised
// in.
std::mutex& EntriesMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path CarouselFolder() {
  const GlobalConfig& config = GlobalConfig::Instance();
  const std::filesystem::path resources = ClientPaths::GetTempDir(kInstallResourcesIndex);
  if (resources.empty()) return {};
  const std::string& app_id = config.app_id.value_or("");
  std::string key = kDefaultKey;
  if (IsValidAppId(app_id)) {
    key = app_id;
  } else if (!app_id.empty()) {
    Log("app id not usable in a path, carousel folder key {}: {}", kDefaultKey, app_id);
  }
  // With channel id 7 and a valid app id "abc" the name is "7_abc". With no channel id it is
  // "0_abc".
  return resources / fmt::format("{}_{}", config.channel_id.value_or(0), key);
}

void DownloadCarouselImages(const std::atomic<bool>& stop) {
  const std::filesystem::path folder = CarouselFolder();
  if (folder.empty()) {
    Log("no install-resources folder, carousel pictures not downloaded");
    return;
  }
  // Every run downloads afresh: what an earlier one left goes, whatever it is.
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  // symlink_status keeps a link left at the folder's name from passing as the folder.
  if (error || !std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) {
    Log("carousel folder {} not made: {}", folder.string(), error.message());
    return;
  }
  std::vector<CarouselImage>& images = GlobalConfig::Instance().carousel_images;
  const size_t count = images.size();
  // stop is checked before each picture, so entries after a stop are never written.
  for (size_t i = 0; i < count && !stop; ++i) {
    wrapper::PictureDownload request;
    request.target = folder / fmt::format("carousel_{}.png", i);
    request.winhttp_retry = true;
    request.stop = &stop;
    {
      std::lock_guard lock(EntriesMutex());
      images[i].local_path = request.target;
      request.url = images[i].url;
    }
    // A folder at the name would stay; a file or a link there the download replaces.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(request.target, error))) {
      std::filesystem::remove_all(request.target, error);
    }
    const bool downloaded = wrapper::DownloadPicture(request);
    // The transfer runs unlocked so the UI thread is not held up, and the lock is taken again only
    // for the flag.
    std::lock_guard lock(EntriesMutex());
    images[i].downloaded = downloaded;
  }
}

std::string CarouselPagePicture(unsigned page) {
  std::lock_guard lock(EntriesMutex());
  const std::vector<CarouselImage>& images = GlobalConfig::Instance().carousel_images;
  const bool all_downloaded =
      std::all_of(images.begin(), images.end(), [](const CarouselImage& image) { return image.downloaded; });
  // One missing picture sends every page to the skin's set, so downloaded and bundled pictures
  // never mix. A page past the list also falls back.
  if (page < images.size() && all_downloaded) return images[page].local_path.string();
  return fmt::format("img/carousel_{}.png", page);
}
