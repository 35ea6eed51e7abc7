// Reading the install configuration: from the "from-source" option or from the end of the
// installer's own executable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "src/global_config/global_config.h"
#include "src/global_config/install_trailer.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace {

// A descriptor opened for reading, closed on every path.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The file's size; false when the file is not open or fstat fails.
  bool Size(uint64_t& size) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  // Reads into `buffer` from `offset` until it is full or the file ends; false on a read error.
  // Bytes past the end of the file keep what the buffer held.
  bool ReadAt(std::string& buffer, uint64_t offset) const {
    size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

uint32_t ReadLittleEndian(const std::string& bytes, size_t offset, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&lower](char x, char y) { return lower(x) == lower(y); });
}

// Text up to the first NUL, within the bytes given.
std::string_view UpToNul(std::string_view bytes) { return bytes.substr(0, std::min(bytes.find('\0'), bytes.size())); }

}  // namespace

void GlobalConfig::ReadInstallConfig(const std::filesystem::path& executable) {
  namespace trailer = install_trailer;
  const ReadOnlyFile file(executable);
  uint64_t size = 0;
  if (!file.Size(size)) {
    Log("GetFileSizeEx failed.");
    return;
  }

  std::string tail(trailer::kSize, '\0');
  if (size < trailer::kSize || !file.ReadAt(tail, size - trailer::kSize)) {
    Log("ReadFile read magic block failed.");
    return;
  }
  const uint32_t magic = ReadLittleEndian(tail, trailer::kMagicOffset, 2);
  const uint32_t length = ReadLittleEndian(tail, trailer::kLengthOffset, 4);
  if (magic != trailer::kMagic || length == 0) {
    Log("compare magic failed.");
    return;
  }
  // The block must lie inside the file; nothing is read or allocated for one that cannot.
  if (length > size - trailer::kSize) {
    Log("install json length {} exceeds the file size {}.", length, size);
    return;
  }

  std::string block(length, '\0');
  if (!file.ReadAt(block, size - trailer::kSize - length)) {
    Log("ReadFile failed.");
    return;
  }
  // The stored digest ends at its NUL, or at the end of its 33-byte field when it has none. A
  // digest that could not be computed matches nothing, not even an empty field.
  const std::string_view stored = UpToNul(std::string_view(tail).substr(trailer::kMd5Offset, trailer::kMd5FieldSize));
  const std::string computed = trailer::Md5Hex(block);
  if (computed.empty() || !EqualIgnoringCase(computed, stored)) {
    Log("install json md5 mismatch");
    return;
  }

  install_source = std::string(UpToNul(block));
  from_source = install_source;
}

void GlobalConfig::InitInstallConfig(const std::filesystem::path& executable) {
  if (parser.Exist("from-source")) {
    install_source = utils::WideToUtf8(utils::Utf8ToWide(parser.Get<std::string>("from-source")));
    from_source = install_source;
  } else {
    ReadInstallConfig(executable);
  }

  try {
    Log("install source: {}", install_source);
    // Read into a fresh record first, so that a type error anywhere applies nothing.
    InstallConfig config;
    from_json(nlohmann::json::parse(install_source), config);
    ApplyInstallConfig(config);
    for (const std::string& url : carousel_image_url.value()) carousel_images.push_back(CarouselImage{false, url, {}});
  } catch (const nlohmann::json::exception& e) {
    Log("parse install json failed: {} raw: {}", e.what(), install_source);
  }

  const std::string& command = client_pseudo_protocol.value();
  if (!command.empty()) {
    const size_t found = install_source.find(command);
    if (found != std::string::npos) {
      install_source.erase(found, command.size());
      from_source = install_source;
    }
  }
}
