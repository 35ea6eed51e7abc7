#include "src/impl/http/curl_upload.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "reporting/event_reporter.h"
#include "src/impl/http/cgi_monitor.h"
#include "src/impl/http/curl_callbacks.h"
#include "src/impl/http/curl_transfer.h"

namespace http {
namespace {

// The uploaded file, read by libcurl through the callbacks below while the form is sent.
class SourceFile {
 public:
  explicit SourceFile(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO at the path must not hold the open until a writer comes; anything but
    // a regular file is dropped below.
    fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) Close();
    if (fd_ >= 0) size_ = info.st_size;
  }
  ~SourceFile() { Close(); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  curl_off_t size() const { return size_; }

  // Up to `limit` bytes from the start of the file (what the monitor keeps of the body).
  std::string Head(size_t limit) const {
    std::string head(static_cast<size_t>(std::min<curl_off_t>(size_, static_cast<curl_off_t>(limit))), '\0');
    size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = pread(fd_, head.data() + got, head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    head.resize(got);
    return head;
  }

  static size_t Read(char* buffer, size_t size, size_t count, void* user) {
    auto& self = *static_cast<SourceFile*>(user);
    for (;;) {
      const ssize_t n = pread(self.fd_, buffer, size * count, static_cast<off_t>(self.offset_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return CURL_READFUNC_ABORT;
      self.offset_ += n;
      return static_cast<size_t>(n);
    }
  }

  static int Seek(void* user, curl_off_t offset, int origin) {
    auto& self = *static_cast<SourceFile*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > self.size_) return CURL_SEEKFUNC_FAIL;
    self.offset_ = offset;
    return CURL_SEEKFUNC_OK;
  }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  curl_off_t size_ = 0;
  curl_off_t offset_ = 0;
};

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// Adds a part named `name`; null when libcurl cannot.
curl_mimepart* AddPart(curl_mime* mime, const char* name) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr || curl_mime_name(part, name) != CURLE_OK) return nullptr;
  return part;
}

// The form: the two plain fields, then the file part. CURLE_OK when libcurl took every piece.
CURLcode BuildForm(curl_mime* mime, SourceFile& source) {
  for (const auto& [name, value] : {std::pair{"cache-control:", "no-cache"}, std::pair{"content-type:", "multipart/form-data"}}) {
    curl_mimepart* field = AddPart(mime, name);
    if (field == nullptr) return CURLE_OUT_OF_MEMORY;
    if (const CURLcode code = curl_mime_data(field, value, CURL_ZERO_TERMINATED); code != CURLE_OK) return code;
  }
  curl_mimepart* file = AddPart(mime, "file");
  if (file == nullptr) return CURLE_OUT_OF_MEMORY;
  if (const CURLcode code = curl_mime_filename(file, "data"); code != CURLE_OK) return code;
  // The type libcurl gives a file part held in memory; a streamed part would go without one.
  if (const CURLcode code = curl_mime_type(file, "application/octet-stream"); code != CURLE_OK) return code;
  if (!source.is_open()) return curl_mime_data(file, "", 0);
  return curl_mime_data_cb(file, source.size(), &SourceFile::Read, &SourceFile::Seek, nullptr, &source);
}

}  // namespace

HttpResponse CurlUploadFile(const std::string& url, const std::filesystem::path& file, const std::atomic<bool>* stop) {
  HttpResponse response;
  SourceFile source(file);
  const CgiMonitor monitor(url, source.is_open() ? source.Head(reporting::kCgiMonitorValueLimit) : std::string());
  CurlEasy curl = NewCurlEasy();
  const Mime form(curl ? curl_mime_init(curl.get()) : nullptr);
  if (!form) {
    SetCurlError(response, CURLE_FAILED_INIT);
  } else if (const CURLcode code = BuildForm(form.get(), source); code != CURLE_OK) {
    SetCurlError(response, code);
  } else {
    CurlOptions options(curl.get());
    SetTransferOptions(options, url, response);
    options.Set(CURLOPT_MIMEPOST, form.get()).Set(CURLOPT_WRITEFUNCTION, &CurlDiscardBody);
    SetStopFlag(options, stop);
    PerformTransfer(options, response);
  }
  // The handle refers to the form, so it goes first.
  curl.reset();
  monitor.Report(response);
  return response;
}

}  // namespace http
