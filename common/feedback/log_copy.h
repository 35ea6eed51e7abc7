#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Copying log files into the flat bundle folder of a diagnosis collection. Nothing is reached
// through a symbolic link: folders are walked by descriptor (openat from folders opened with
// O_DIRECTORY|O_NOFOLLOW) and never into another file system; a file is opened with
// O_NOFOLLOW|O_NONBLOCK and copied only when it is a regular file, so links, FIFOs and devices
// give nothing and block nothing. A sub-folder that cannot be opened is skipped (logged) and the
// walk goes on. Copies are created exclusively (mode 0600) and never replace a file of the
// bundle.
namespace diagnosis {

// A log file's name (in the locale's code set): it ends with ".log" or ".xlog", or begins with
// "logcatd" or "tombstone"; case-sensitive.
bool IsDiagnosisLogFile(const std::string& name);

// A version folder's name: four dot-separated decimal numbers, such as 5.0.1.1234.
bool VersionDirPattern(const std::string& name);

// The last part of a log that is kept: a longer log gives its last 50 MiB.
inline constexpr uint64_t kLogCopyLimit = uint64_t{50} << 20;

// Copies logs into one bundle folder. The log trees share one budget of bytes; a log that no
// longer fits is skipped. Used by one thread; once `stop` (when given) is set from another
// thread, no further file is copied.
class BundleWriter {
 public:
  // `bundle_fd` is the open bundle folder; it and `stop` outlive the writer.
  BundleWriter(int bundle_fd, uint64_t tree_budget, const std::atomic<bool>* stop = nullptr);

  // Copies the log files of `source` (a log file, or a folder walked at any depth) under `tag`
  // followed by each file's own name; a name met a second time is skipped. Counts against the
  // budget when `budgeted`.
  void CopyLogTree(const std::string& tag, const std::filesystem::path& source, bool budgeted = true);
  // The "logs" folder of each version folder of the product folder, tagged "[quorbels-<name>]".
  void CopyClientLogs(const std::filesystem::path& product_folder);
  // The "logs" folder of every folder below the data folder's "Component", tagged
  // "[setup-<name>]".
  void CopySetupLogs();
  // The six logs of the client's temporary folder, each under its own tag.
  void CopyTempLogs();
  // A further file given by the caller, under its own name: only a regular file smaller than
  // 50 MiB.
  void CopyFurtherFile(const std::filesystem::path& file);

 private:
  void CopyLogTreeAt(const std::string& tag, int parent_fd, const char* name, bool budgeted);
  // Copies the regular file `name` of `parent_fd` to `target` in the bundle: its last
  // `limit` bytes as it stood when opened.
  void CopyFileAt(int parent_fd, const char* name, const std::string& target, bool budgeted, uint64_t limit);

  int bundle_fd_;
  uint64_t budget_left_;
  const std::atomic<bool>* stop_;
};

}  // namespace diagnosis
