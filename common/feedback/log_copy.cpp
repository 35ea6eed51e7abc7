/*
 * Copies logs into the bundle folder by descriptor alone, so no path is followed through a link.
 * Walk lists a folder and can go down into sub-folders on the same file system, calling a visit
 * callback for each entry and an enter callback for each sub-folder. The public Copy methods pick
 * the folders and tags, and CopyLogTreeAt selects the log files. CopyFileAt copies the tail of a
 * file, charging or giving back the shared byte budget as it goes. Copies go into one flat folder
 * and are created exclusively, so a target name that is already there is skipped.
 */
#include "common/feedback/log_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <vector>

#include "common/feedback/file_util.h"
#include "platform/fs/locations.h"
#include "utils/client_paths.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace diagnosis {
namespace {

// With O_NOFOLLOW the open fails on a symbolic link, and with O_DIRECTORY it fails on anything
// that is not a folder.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: a FIFO planted under a log's name must not block the open.
constexpr int kOpenFile = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

struct TempLog {
  const char* file;
  const char* tag;
};
// Each tag becomes the start of the copy's name in the bundle. For example, launcher.log is copied
// as "[temp-launcher]launcher.log".
constexpr TempLog kTempLogs[] = {
    {"uninstall.log", "[temp-uninstall]"},
    {"launcher.log", "[temp-launcher]"},
    {"zerivivo_install.log", "[temp-install]"},
    {"DuroviraZuraz_dxdiag.log", "[temp-dxdiag]"},
    {"PC_ZUQ_SDK.log", "[temp-PC_ZUQ_SDK]"},
    {"ZerivivoVfs.exe.log", "[temp-vfs]"},
};

// A name as it reads in the locale's code set; characters the code set lacks are lost.
std::string AnsiName(const std::string& name) { return utils::WideToAnsi(utils::Utf8ToWide(name)); }

// Calls `visit(folder_fd, name, status)` for each entry of the open folder `folder_fd`, and, for
// a sub-folder on the file system `device`, `enter(sub_fd, name)` and then walks it. A sub-folder
// that cannot be opened is skipped and a folder whose listing fails ends there (each logged);
// the rest of the walk goes on.
using Visit = std::function<void(int folder_fd, const char* name, const struct stat& status)>;
using Enter = std::function<void(int sub_fd, const char* name)>;

// A callback of either kind may be empty. When `enter` is empty and `recursive` is false, no
// sub-folder is even opened.
void Walk(int folder_fd, dev_t device, bool recursive, const Visit& visit, const Enter& enter) {
  // fdopendir takes ownership of the descriptor it is given, and closedir closes it. Listing a
  // duplicate leaves the caller's `folder_fd` open.
  const int listing_fd = ::dup(folder_fd);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    Log("folder not listed, errno {}", errno);
    if (listing_fd >= 0) ::close(listing_fd);
    return;
  }
  for (;;) {
    // readdir returns null both at the end and on an error. Only a non-zero errno, cleared
    // beforehand, tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) Log("folder listing ended early, errno {}", errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // With AT_SYMLINK_NOFOLLOW a link is reported as a link, so S_ISDIR below is false for it and
    // it is never entered.
    if (::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    visit(folder_fd, name.c_str(), status);
    // The device check keeps the walk from going into a folder that is the mount point of another
    // file system.
    if (!S_ISDIR(status.st_mode) || status.st_dev != device || (!recursive && !enter)) continue;
    // Between fstatat and this open, the entry may have been replaced by a link. O_NOFOLLOW then
    // makes the open fail, and the folder is skipped.
    const UniqueFd sub(::openat(folder_fd, name.c_str(), kOpenFolder));
    struct stat opened {};
    if (sub.get() < 0 || ::fstat(sub.get(), &opened) != 0) {
      Log("folder skipped, {}, errno {}", name, errno);
      continue;
    }
    if (opened.st_dev != device) continue;  // replaced by a mount meanwhile
    if (enter) enter(sub.get(), name.c_str());
    // The walk goes down depth-first after `enter` has run for the folder, using the sub-folder's
    // descriptor, which closes when `sub` goes out of scope.
    if (recursive) Walk(sub.get(), device, recursive, visit, enter);
  }
  ::closedir(listing);
}

// Opens a folder given by path (the last part not followed) with its file system.
UniqueFd OpenFolder(const fs::path& path, dev_t* device) {
  // The device of the folder is returned so that a Walk from it stays on that file system.
  UniqueFd fd(::open(path.c_str(), kOpenFolder));
  struct stat status {};
  if (fd.get() >= 0 && ::fstat(fd.get(), &status) == 0) {
    *device = status.st_dev;
    return fd;
  }
  return UniqueFd();
}

}  // namespace

// The check is made on the name in the locale's code set. For example, "app.log", "crash.xlog" and
// "tombstone_01" match, while "app.LOG" and "app.log.1" do not.
bool IsDiagnosisLogFile(const std::string& name) {
  return name.ends_with(".log") || name.ends_with(".xlog") || name.starts_with("logcatd") ||
         name.starts_with("tombstone");
}

bool VersionDirPattern(const std::string& name) {
  // The regex is built once, on first use. If building it throws, the result stays empty and every
  // name is rejected.
  static const std::optional<std::regex> pattern = []() -> std::optional<std::regex> {
    try {
      return std::regex(R"(\d+(\.\d+){3})", std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      return std::nullopt;
    }
  }();
  // regex_match needs the whole name to match, so "5.0.1.1234" is accepted, but "5.0.1" and
  // "v5.0.1.1234" are not.
  return pattern && std::regex_match(name, *pattern);
}

BundleWriter::BundleWriter(int bundle_fd, uint64_t tree_budget, const std::atomic<bool>* stop)
    : bundle_fd_(bundle_fd), budget_left_(tree_budget), stop_(stop) {}

void BundleWriter::CopyLogTree(const std::string& tag, const fs::path& source, bool budgeted) {
  // Only the last part of `source` is opened without following links. A source with no parent part
  // is looked up in the current folder.
  const UniqueFd parent(::open(source.has_parent_path() ? source.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A path that ends in a separator has no file name, so nothing is copied for it.
  if (parent.get() < 0 || !source.has_filename()) return;
  CopyLogTreeAt(tag, parent.get(), source.filename().c_str(), budgeted);
}

void BundleWriter::CopyLogTreeAt(const std::string& tag, int parent_fd, const char* name, bool budgeted) {
  struct stat status {};
  // The source itself is not followed either, so a link in its place gives nothing.
  if (::fstatat(parent_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  // The name is converted once. The converted name is used for the log check and the target name,
  // while the name as listed is used to open the file.
  const auto copy_if_log = [&](int folder_fd, const char* entry, const struct stat& entry_status) {
    const std::string ansi = AnsiName(entry);
    if (S_ISREG(entry_status.st_mode) && IsDiagnosisLogFile(ansi)) {
      // If two files give the same target, for example in different sub-folders of one tree, only
      // the first is copied, because exclusive creation fails for the second.
      CopyFileAt(folder_fd, entry, tag + ansi, budgeted, kLogCopyLimit);
    }
  };
  if (S_ISREG(status.st_mode)) {
    copy_if_log(parent_fd, name, status);
  } else if (S_ISDIR(status.st_mode)) {
    const UniqueFd folder(::openat(parent_fd, name, kOpenFolder));
    struct stat opened {};
    if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0) return;
    // The walk stays on the file system of the opened folder, not the device that fstatat reported
    // before the open.
    Walk(folder.get(), opened.st_dev, /*recursive=*/true, copy_if_log, {});
  }
}

void BundleWriter::CopyFileAt(int parent_fd, const char* name, const std::string& target, bool budgeted,
                              uint64_t limit) {
  // The stop flag is checked once per file, so a copy that has already started runs to its end.
  if (stop_ != nullptr && stop_->load()) return;
  const UniqueFd source(::openat(parent_fd, name, kOpenFile));
  struct stat status {};
  if (source.get() < 0 || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  // The size at open bounds the copy: a log that grows meanwhile is not followed.
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  // Only the tail is kept. For example, a 60 MiB log with a 50 MiB limit starts at 10 MiB and
  // copies 50 MiB, while a 3 MiB log is copied from 0.
  const uint64_t start = size > limit ? size - limit : 0;
  const uint64_t length = size - start;
  // The whole length is reserved before copying. A file larger than the remaining budget is
  // skipped entirely, not cut short.
  if (budgeted) {
    if (length > budget_left_) return;
    budget_left_ -= length;
  }
  // The target is created exclusively in the bundle, so an existing file of the same name is never
  // replaced, and that copy is skipped.
  const UniqueFd copy(CreateExclusive(bundle_fd_, target));
  if (copy.get() < 0) {
    // Nothing was written, so the reserved length is given back.
    if (budgeted) budget_left_ += length;
    return;
  }
  std::vector<char> buffer(1 << 16);
  uint64_t done = 0;
  bool failed = false;
  // The reads are positional, from the offset fixed at open, so the copy does not depend on the
  // descriptor's own file position.
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
    const ssize_t n = ::pread(source.get(), buffer.data(), want, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    // If the file has shrunk, the part already copied is kept as the copy.
    if (n <= 0) break;  // shrunk meanwhile: what there was
    if (!WriteAll(copy.get(), std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      failed = true;
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  // Only the bytes actually copied stay charged. For example, with 1000 bytes reserved and 400
  // read before the end, 600 are given back.
  if (budgeted) budget_left_ += length - done;
  if (failed) {
    ::unlinkat(bundle_fd_, target.c_str(), 0);
    // A failed copy is removed, and the charge for what it wrote is given back too, so nothing of
    // its reservation remains charged.
    if (budgeted) budget_left_ += done;
  }
}

void BundleWriter::CopyClientLogs(const fs::path& product_folder) {
  dev_t device = 0;
  const UniqueFd product = OpenFolder(product_folder, &device);
  if (product.get() < 0) return;
  // This walk is not recursive, and visiting does nothing. Only the sub-folders directly under the
  // product folder reach the enter callback.
  Walk(product.get(), device, /*recursive=*/false, [](int, const char*, const struct stat&) {},
       [&](int version_fd, const char* name) {
         const std::string ansi = AnsiName(name);
         // The entry named "logs" inside the version folder is copied as a file or as a tree.
         // Other sub-folders are ignored.
         if (VersionDirPattern(ansi)) CopyLogTreeAt("[quorbels-" + ansi + "]", version_fd, "logs", true);
       });
}

void BundleWriter::CopySetupLogs() {
  dev_t device = 0;
  const fs::path components = fs::path(utils::WideToUtf8(ClientPaths::Instance().GetDataPath())) / "Component";
  const UniqueFd root = OpenFolder(components, &device);
  if (root.get() < 0) return;
  // Folders are entered without following links and never across a mount point.
  Walk(root.get(), device, /*recursive=*/true, [](int, const char*, const struct stat&) {},
       [&](int folder_fd, const char* name) {
         // Every folder at any depth, including "logs" folders themselves, is tried for a "logs"
         // entry. Each tag uses that folder's own name, not its path.
         CopyLogTreeAt("[setup-" + AnsiName(name) + "]", folder_fd, "logs", true);
       });
}

void BundleWriter::CopyTempLogs() {
  const fs::path temp = ClientPaths::GetTempDir(0);
  // With no temporary folder, nothing is copied.
  if (temp.empty()) return;
  // The temporary logs do not count against the tree budget. Each entry may be either a single
  // file or a folder.
  for (const TempLog& log : kTempLogs) CopyLogTree(log.tag, temp / log.file, /*budgeted=*/false);
}

void BundleWriter::CopyFurtherFile(const fs::path& file) {
  const UniqueFd source(::open(file.c_str(), kOpenFile));
  struct stat status {};
  // The size is checked against the limit beforehand, so a further file is copied whole or not at
  // all.
  if (source.get() < 0 || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) >= kLogCopyLimit || !file.has_filename()) {
    return;
  }
  const std::string name = file.filename().string();
  // The copy is named after the file alone, without a tag. A relative path is resolved from the
  // current folder.
  CopyFileAt(AT_FDCWD, file.c_str(), name, /*budgeted=*/false, kLogCopyLimit);
}

}  // namespace diagnosis
