#include "src/impl/http/curl_download.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "src/impl/http/cgi_monitor.h"
#include "src/impl/http/curl_transfer.h"

namespace http {
namespace {

// The open target of one download.
struct TargetFile {
  int fd = -1;
  int64_t written = 0;
  std::optional<int64_t> max_bytes;
  int write_error = 0;  // errno of a refused write
};

// libcurl write callback: writes the whole block to the target; 0 (a write error) when the
// system refuses or the block would take the body beyond its bound.
size_t WriteToTarget(char* data, size_t size, size_t count, void* user) {
  auto& file = *static_cast<TargetFile*>(user);
  const size_t bytes = size * count;
  if (file.max_bytes && static_cast<int64_t>(bytes) > *file.max_bytes - file.written) return 0;
  size_t written = 0;
  while (written < bytes) {
    const ssize_t n = write(file.fd, data + written, bytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      file.write_error = n < 0 ? errno : EIO;
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  file.written += static_cast<int64_t>(bytes);
  return bytes;
}

}  // namespace

HttpResponse CurlDownload(const std::string& url, const std::filesystem::path& target, const DownloadLimits& limits) {
  const CgiMonitor monitor(url);
  HttpResponse response;
  // No transfer starts without a target, so nothing is reported then.
  TargetFile file{open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644), 0,
                  limits.max_bytes};
  if (file.fd < 0) {
    SetSystemError(response, errno);
    return response;
  }

  if (const CurlEasy curl = NewCurlEasy()) {
    CurlOptions options(curl.get());
    SetTransferOptions(options, url, response);
    options.Set(CURLOPT_WRITEDATA, &file).Set(CURLOPT_WRITEFUNCTION, &WriteToTarget);
    // A declared length beyond the bound ends the transfer before any body byte is taken.
    if (limits.max_bytes) options.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*limits.max_bytes));
    // libcurl reads 0 as no limit: a limit already spent is one millisecond.
    if (limits.time_limit) options.Set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(limits.time_limit->count())));
    SetStopFlag(options, limits.stop);
    PerformTransfer(options, response);
    // libcurl says only that writing failed; the system says why (a full disk).
    if (response.error_code == CURLE_WRITE_ERROR && file.write_error != 0) {
      response.error_text += fmt::format(": {}", std::strerror(file.write_error));
    }
  } else {
    SetCurlError(response, CURLE_FAILED_INIT);
  }
  if (close(file.fd) != 0 && response.error_code == 0) SetSystemError(response, errno);
  monitor.Report(response);
  return response;
}

}  // namespace http
