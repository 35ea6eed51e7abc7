#include "common/feedback/diagnosis_upload.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "src/impl/http/curl_upload.h"
#include "src/impl/http/service_url.h"
#include "utils/client_paths.h"
#include "utils/logger.h"

namespace fs = std::filesystem;

namespace diagnosis {
namespace {

// "ZerivivoDiagnosis-<tick>.7z", the tick a signed decimal number, as LocalArchivePath names a
// bundle.
bool IsBundleName(std::string_view name) {
  constexpr std::string_view kPrefix = "ZerivivoDiagnosis-";
  constexpr std::string_view kSuffix = ".7z";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view tick = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (tick.starts_with('-')) tick.remove_prefix(1);
  return !tick.empty() && tick.find_first_not_of("0123456789") == std::string_view::npos;
}

// Directly in the client's temporary folder, under a bundle's name.
bool IsBundlePlace(const fs::path& archive) {
  const fs::path temp = ClientPaths::GetTempDir(0);
  return !temp.empty() && archive == temp / archive.filename() && IsBundleName(archive.filename().string());
}

}  // namespace

bool Upload(const std::string& remote_path, const fs::path& archive, const std::atomic<bool>* stop) {
  if (!IsBundlePlace(archive)) {
    Log("not a diagnosis bundle, not sent: {}", archive.string());
    return false;
  }
  struct stat status {};
  if (::lstat(archive.c_str(), &status) != 0) {
    if (errno != ENOENT) Log("diagnosis bundle {} cannot be read: {}", archive.string(), std::strerror(errno));
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    Log("diagnosis bundle {} is not a regular file, not sent", archive.string());
    return false;
  }
  // The remote path goes into the query as it stands: it is made of letters, digits, "/", "."
  // and "-" only.
  const std::string url = http::ServiceUrl(http::Service::kGateway, "/upload/callback_log?remote_path=" + remote_path);
  const http::HttpResponse response = http::CurlUploadFile(url, archive, stop);
  const bool failed = http::TransferFailed(response);
  if (failed) Log("upload diagnosis fail, error code [{}], http code [{}]", http::ErrorCodeText(response), response.http_code);
  std::error_code ignored;
  fs::remove(archive, ignored);
  return !failed;
}

}  // namespace diagnosis
