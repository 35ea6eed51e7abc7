#include "src/impl/http/curl_download.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "src/impl/http/cgi_monitor.h"
#include "src/impl/http/curl_transfer.h"

namespace http {
namespace {

// The open target of one download.
struct TargetFile {
  int fd = -1;
};

// libcurl write callback: writes the whole block to the target; 0 (a write error) when the
// system refuses.
size_t WriteToTarget(char* data, size_t size, size_t count, void* user) {
  const int fd = static_cast<TargetFile*>(user)->fd;
  const size_t bytes = size * count;
  size_t written = 0;
  while (written < bytes) {
    const ssize_t n = write(fd, data + written, bytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    written += static_cast<size_t>(n);
  }
  return bytes;
}

}  // namespace

HttpResponse CurlDownload(const std::string& url, const std::filesystem::path& target) {
  const CgiMonitor monitor(url);
  HttpResponse response;
  // No transfer starts without a target, so nothing is reported then.
  TargetFile file{open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (file.fd < 0) {
    response.error_code = errno;
    return response;
  }

  if (const CurlEasy curl = NewCurlEasy()) {
    CurlOptions options(curl.get());
    SetTransferOptions(options, url, response);
    options.Set(CURLOPT_WRITEDATA, &file).Set(CURLOPT_WRITEFUNCTION, &WriteToTarget);
    PerformTransfer(options, response);
  } else {
    response.error_code = CURLE_FAILED_INIT;
  }
  if (close(file.fd) != 0 && response.error_code == 0) response.error_code = errno;
  monitor.Report(response);
  return response;
}

}  // namespace http
