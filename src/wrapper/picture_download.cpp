/*
 * Fetches a picture over https into a new part file beside the target. The part file replaces the
 * target only when the transfer succeeded and the file loads as a picture. When allowed, a failed
 * curl transfer is retried once with WinHTTP in the same emptied part file. The retry uses what is
 * left of the time limit and does not start after a stop. On any failure, neither the part file
 * nor the old target remains.
 */
#include "src/wrapper/picture_download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dui/picture.h"
#include "src/impl/http/curl_download.h"
#include "src/impl/http/winhttp_client.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace wrapper {
namespace {

using Clock = std::chrono::steady_clock;

// A new empty file of ours beside `target`, made exclusively (mkostemp: O_EXCL, mode 0600);
// empty when it cannot be made.
std::filesystem::path MakePartFile(const std::filesystem::path& target) {
  // For example, target /x/a.png gives /x/a.png.part-XXXXXX, and mkostemp overwrites the six X's
  // in place inside name's buffer.
  std::string name = target.string() + ".part-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    Log("picture download: no file beside {}, errno: {}", target.string(), errno);
    return {};
  }
  // Only the name is kept: the transfers receive the path, not the descriptor.
  close(fd);
  return name;
}

// Empties the part file for a second attempt, which may write fewer bytes than the first did.
bool Empty(const std::filesystem::path& part) {
  // O_NOFOLLOW refuses a symbolic link standing at the part's name, and O_TRUNC cuts the file to
  // zero bytes.
  const int fd = open(part.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

bool DownloadPicture(const PictureDownload& request) {
  const Clock::time_point start = Clock::now();
  // Whatever the outcome, the old file at the target goes: only a good picture stands there.
  if (unlink(request.target.c_str()) != 0 && errno != ENOENT) {
    Log("picture download: {} cannot be removed, errno: {}", request.target.string(), errno);
    return false;
  }
  if (!utils::IsHttpsUrl(request.url)) {
    Log("picture download refused, not an https url: {}", request.url);
    return false;
  }
  const std::filesystem::path part = MakePartFile(request.target);
  if (part.empty()) return false;

  http::DownloadLimits limits{request.max_bytes, request.stop, request.time_limit};
  http::HttpResponse response = http::CurlDownload(request.url, part, limits);
  if (http::TransferFailed(response) && request.winhttp_retry) {
    Log("picture curl download failed, url: {}, http_code: {}, error_code: {}", request.url, response.http_code,
        http::ErrorCodeText(response));
    const bool stopped = request.stop != nullptr && request.stop->load();
    // For example, a 10000 ms limit with 4000 ms spent on curl leaves 6000 ms for WinHTTP; with 0
    // ms or less left, no retry starts.
    if (request.time_limit) {
      limits.time_limit = *request.time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    const bool time_left = !limits.time_limit || limits.time_limit->count() > 0;
    // If the part cannot be emptied, response stays the failed curl response and is logged below.
    if (!stopped && time_left && Empty(part)) response = http::WinHttpDownload(request.url, part, nullptr, {}, limits);
  }

  bool good = false;
  if (http::TransferFailed(response)) {
    Log("picture download failed, url: {}, http_code: {}, error_code: {}", request.url, response.http_code,
        http::ErrorCodeText(response));
  } else if (const dui::PictureResult picture = dui::LoadPictureFile(part); picture.error != dui::PictureError::kNone) {
    Log("downloaded picture refused ({}), url: {}, http_code: {}", dui::ToString(picture.error), request.url,
        response.http_code);
  } else if (rename(part.c_str(), request.target.c_str()) != 0) {
    Log("picture download: {} cannot be replaced, errno: {} ({})", request.target.string(), errno, std::strerror(errno));
  } else {
    good = true;
  }
  // Every path that did not rename removes the part file.
  if (!good) unlink(part.c_str());
  return good;
}

}  // namespace wrapper
