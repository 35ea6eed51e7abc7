/*
 * Implements zvstamp. It reads and validates an install configuration file, then builds the block
 * that follows the executable: the JSON text, NUL padding, and a trailer with a magic value, the
 * block's length and its MD5 in hex. The executable plus that block is written to a temporary file
 * in the same folder, which is then renamed over the original. Descriptor closes its descriptor on
 * every exit path. Fail turns the current errno into a std::system_error, so it must follow the
 * failing system call directly.
 */
#include "tools/zvstamp/stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>

#include "src/global_config/install_trailer.h"
#include "utils/text.h"

namespace zvstamp {
namespace {

// An open file descriptor, closed with the object; -1 for none.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Loops because write may take only part of the bytes. EINTR retries, and any other failure throws
// with errno.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot write " + path);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Writes the low `size` bytes of `value`, least significant first, over existing characters at
// `offset`, so the string must already be long enough.
void PutLittleEndian(std::string& bytes, size_t offset, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Text counts as UTF-8 when a round trip through the wide conversion returns the identical bytes.
bool IsUtf8(std::string_view text) { return utils::WideToUtf8(utils::Utf8ToWide(text)) == text; }

}  // namespace

std::string ReadConfiguration(const std::filesystem::path& path) {
  // Not blocking: a FIFO must not hold the tool up before it is refused.
  const Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // A failed open also lands here, because a -1 descriptor makes the test true before fstat runs.
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) Fail("cannot read " + path.string());
  if (!S_ISREG(st.st_mode)) throw std::invalid_argument(path.string() + " is not a regular file");
  // One exception object serves both size checks: the one before reading and the one during it.
  const std::invalid_argument too_large(path.string() + " is larger than " + std::to_string(kMaxConfigurationBytes) +
                                        " bytes");
  if (st.st_size > static_cast<off_t>(kMaxConfigurationBytes)) throw too_large;
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(in.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read " + path.string());
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxConfigurationBytes) throw too_large;  // grown since it was measured
  }
  if (!IsUtf8(text)) throw std::invalid_argument(path.string() + " is not UTF-8 text");
  try {
    // parse throws nlohmann::json::exception on bad syntax, which becomes invalid_argument. The
    // invalid_argument thrown for a non-object is not a json exception and passes through the
    // catch unchanged.
    if (!nlohmann::json::parse(text).is_object()) throw std::invalid_argument(path.string() + " is not a JSON object");
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(path.string() + " is not a JSON object: " + e.what());
  }
  return text;
}

std::string BuildAppendix(std::string_view json_text, const StampOptions& options) {
  namespace trailer = install_trailer;
  if (json_text.empty()) throw std::invalid_argument("the install configuration is empty");
  if (json_text.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("the install configuration holds a NUL byte");
  }
  // Pads so that text, padding and the 40-byte trailer together make a multiple of 8. A 100-byte
  // text gives 140, so 4 NUL bytes are added and the length is 104. The outer % 8 gives an already
  // aligned total 0 padding rather than 8.
  const size_t padding = options.pad ? (8 - (json_text.size() + trailer::kSize) % 8) % 8 : 0;
  const size_t length = json_text.size() + padding;
  // The trailer's length field is 32 bits wide.
  if (length > std::numeric_limits<uint32_t>::max()) {
    throw std::invalid_argument("the install configuration is longer than 4 GiB");
  }

  std::string appendix(json_text);
  appendix.resize(length, '\0');
  // The MD5 covers the padded block, padding included. An empty result means no MD5 was available.
  std::string md5 = trailer::Md5Hex(appendix);
  if (md5.empty()) throw std::runtime_error("MD5 is not available");
  if (options.lower_case_md5) {
    std::ranges::transform(md5, md5.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  }

  // The trailer starts zeroed, so any field not set below stays 0.
  std::string tail(trailer::kSize, '\0');
  PutLittleEndian(tail, trailer::kMagicOffset, trailer::kMagic, 2);
  PutLittleEndian(tail, trailer::kLengthOffset, static_cast<uint32_t>(length), 4);
  tail.replace(trailer::kMd5Offset, md5.size(), md5);  // the NUL behind it is already there
  tail[trailer::kReservedOffset] = 1;
  return appendix + tail;
}

void AppendToFile(const std::filesystem::path& executable, std::string_view json_text, const StampOptions& options) {
  // The appendix is built, and its checks done, before the executable is touched.
  const std::string appendix = BuildAppendix(json_text, options);
  std::error_code error;
  // canonical resolves links, so the rename below replaces the file itself rather than the link,
  // and the temporary file goes in the real file's folder.
  const std::filesystem::path target = std::filesystem::canonical(executable, error);
  if (error) throw std::system_error(error, "cannot read " + executable.string());
  const Descriptor in(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) Fail("cannot read " + target.string());
  if (!S_ISREG(st.st_mode)) throw std::invalid_argument(target.string() + " is not a regular file");

  // The stamped copy is made under a temporary name in the same folder and renamed over the
  // executable only when complete: a full disk or a file-size limit cannot leave half a block.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".zvstamp-XXXXXX")).string();
  // mkostemp fills in the XXXXXX of `temp` in place, so `temp` then holds the real name used for
  // writing, unlinking and renaming.
  const Descriptor out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) Fail("cannot create a file beside " + target.string());
  try {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(in.get(), buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("cannot read " + target.string());
      WriteAll(out.get(), std::string_view(buffer, static_cast<size_t>(n)), temp);
    }
    WriteAll(out.get(), appendix, temp);
    // Failing to copy either the owner or the mode aborts the stamp rather than leaving a copy
    // with different ownership or permissions.
    if (::fchown(out.get(), st.st_uid, st.st_gid) != 0 || ::fchmod(out.get(), st.st_mode & 07777) != 0) {
      Fail("cannot give " + temp + " the owner and mode of " + target.string());
    }
    // The copy is synced before the rename, so its content is on disk before it takes the
    // executable's name.
    if (::fsync(out.get()) != 0) Fail("cannot write " + temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) Fail("cannot replace " + target.string());
  } catch (...) {
    ::unlink(temp.c_str());
    // Any failure inside, the rename included, removes the temporary file and rethrows, leaving
    // the original untouched.
    throw;
  }
}

}  // namespace zvstamp
