/*
 * Packs a list of regular files into a new archive through the loaded library. Write first
 * describes every input with Describe. It then creates a TemporaryArchive beside the target, gives
 * its descriptor to a FileOutStream and the described files to an UpdateCallback, and lets the
 * library's out-archive pull from both. After the library returns, failures are checked in a fixed
 * order, and only a clean run renames the temporary file over the target. Any throw leaves the
 * TemporaryArchive destructor to unlink it.
 */
#include "platform/sevenzip/archive_writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/sevenzip/com_object.h"
#include "platform/sevenzip/error.h"
#include "platform/sevenzip/file_out_stream.h"
#include "platform/sevenzip/library.h"
#include "platform/sevenzip/update_callback.h"

namespace platform::sevenzip {
namespace {

// 100-ns units between 1601-01-01 and 1970-01-01, the two epochs of archive and Unix times.
constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ull;

// Uses lstat, so a symbolic link is seen as itself and refused by the regular-file check rather
// than followed.
PackedFile Describe(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    throw Error(ErrorCode::kInputFileFailed, fmt::format("cannot pack {}: {}", path.string(), std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    throw Error(ErrorCode::kInputFileFailed, fmt::format("cannot pack {}: not a regular file", path.string()));
  }
  PackedFile file;
  file.path = path;
  file.name = path.filename().string();
  file.size = static_cast<uint64_t>(st.st_size);
  file.mode = st.st_mode;
  // A time before 1970 leaves mtime at its default. Example: 1 s and 500 ns after the Unix epoch
  // give kUnixEpochIn100ns + 10,000,000 + 5.
  if (st.st_mtim.tv_sec >= 0) {
    file.mtime = kUnixEpochIn100ns + static_cast<uint64_t>(st.st_mtim.tv_sec) * 10'000'000 +
                 static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  }
  return file;
}

// The archive's temporary file: created O_EXCL with mode 0600 under a fresh name in the archive's
// folder, removed unless it has been renamed into place.
class TemporaryArchive {
 public:
  explicit TemporaryArchive(const std::filesystem::path& archive) {
    std::string pattern = archive.string() + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
      throw Error(ErrorCode::kArchiveWriteFailed,
                  fmt::format("cannot create a temporary file for {}: {}", archive.string(), std::strerror(errno)));
    }
    // mkostemp has replaced the six X's in pattern with the name it chose.
    path_ = pattern;
  }
  ~TemporaryArchive() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;

  // Hands the descriptor over (to the output stream, which closes it).
  int ReleaseFd() { return std::exchange(fd_, -1); }

  void RenameTo(const std::filesystem::path& archive) {
    if (::rename(path_.c_str(), archive.c_str()) != 0) {
      throw Error(ErrorCode::kArchiveWriteFailed, fmt::format("cannot put the archive at {}: {}", archive.string(), std::strerror(errno)));
    }
    // Clearing the path keeps the destructor from unlinking the archive, which now sits at its
    // final name.
    path_.clear();
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

// The format's class id is resolved once here and reused by each Write.
ArchiveWriter::ArchiveWriter(const Library& library, std::string_view format)
    : library_(library), format_(format), class_id_(library.FormatClassId(format)) {}

void ArchiveWriter::Write(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& files) const {
  std::vector<PackedFile> packed;
  packed.reserve(files.size());
  // Every input is checked before the temporary file exists, so a bad input throws without
  // creating anything.
  for (const std::filesystem::path& file : files) packed.push_back(Describe(file));

  TemporaryArchive temporary(archive);
  ComPtr<FileOutStream> out(new FileOutStream(temporary.ReleaseFd()));
  ComPtr<abi::IOutArchive> writer = library_.CreateOutArchive(class_id_);
  ComPtr<UpdateCallback> callback(new UpdateCallback(library_, std::move(packed)));
  const abi::Result result = writer->UpdateItems(out.get(), static_cast<uint32_t>(files.size()), callback.get());

  // A callback failure is checked first, so an unreadable input is reported as kInputFileFailed
  // even when the stream or the library's result also failed.
  const std::string failure = callback->failure();
  if (!failure.empty()) {
    throw Error(ErrorCode::kInputFileFailed, fmt::format("cannot write archive {}: {}", archive.string(), failure));
  }
  if (out->error() != 0) {
    throw Error(ErrorCode::kArchiveWriteFailed,
                fmt::format("cannot write archive {}: {}", archive.string(), std::strerror(out->error())));
  }
  if (result != abi::kOk) {
    throw Error(ErrorCode::kArchiveWriteFailed, fmt::format("writing {} archive {} ended with error {:#010x}", format_,
                                                            archive.string(), static_cast<uint32_t>(result)));
  }
  temporary.RenameTo(archive);
}

}  // namespace platform::sevenzip
