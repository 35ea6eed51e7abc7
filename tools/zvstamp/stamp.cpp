#include "tools/zvstamp/stamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "src/global_config/install_trailer.h"

namespace zvstamp {
namespace {

void PutLittleEndian(std::string& bytes, size_t offset, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string BuildAppendix(std::string_view json_text, const StampOptions& options) {
  namespace trailer = install_trailer;
  if (json_text.empty()) throw std::invalid_argument("the install configuration is empty");
  if (json_text.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("the install configuration holds a NUL byte");
  }
  const size_t padding = options.pad ? (8 - (json_text.size() + trailer::kSize) % 8) % 8 : 0;
  const size_t length = json_text.size() + padding;
  if (length > std::numeric_limits<uint32_t>::max()) {
    throw std::invalid_argument("the install configuration is longer than 4 GiB");
  }

  std::string appendix(json_text);
  appendix.resize(length, '\0');
  std::string md5 = trailer::Md5Hex(appendix);
  if (md5.empty()) throw std::runtime_error("MD5 is not available");
  if (options.lower_case_md5) {
    std::ranges::transform(md5, md5.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  }

  std::string tail(trailer::kSize, '\0');
  PutLittleEndian(tail, trailer::kMagicOffset, trailer::kMagic, 2);
  PutLittleEndian(tail, trailer::kLengthOffset, static_cast<uint32_t>(length), 4);
  tail.replace(trailer::kMd5Offset, md5.size(), md5);  // the NUL behind it is already there
  tail[trailer::kReservedOffset] = 1;
  return appendix + tail;
}

void AppendToFile(const std::filesystem::path& executable, std::string_view json_text, const StampOptions& options) {
  const std::string appendix = BuildAppendix(json_text, options);
  const int fd = ::open(executable.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + executable.string());
  std::string_view rest = appendix;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot write " + executable.string());
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + executable.string());
}

}  // namespace zvstamp
