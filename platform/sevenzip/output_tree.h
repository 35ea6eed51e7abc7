#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::sevenzip {

// The output folder of one extraction, into which items are written by their safe parts
// (SafeItemParts). Every folder is reached from the output folder's descriptor one part at a
// time, opened without following links and made (0755) where missing, so no link - neither one
// in the archive nor one planted in the output folder - leads outside. Used by one thread at a
// time.
class OutputTree {
 public:
  // Takes the descriptor of the output folder.
  explicit OutputTree(int root_fd);
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  ~OutputTree();

  // Makes the folder `parts` with its missing parents. 0 or an errno value.
  int MakeFolder(const std::vector<std::string>& parts);

  // Removes what stands at `parts` (a file, a link) and creates a new file there with `mode`
  // (the umask applies), opened for writing. The descriptor, or -errno.
  int CreateFile(const std::vector<std::string>& parts, mode_t mode);

  // Removes the file at `parts`, e.g. one whose content failed.
  void RemoveFile(const std::vector<std::string>& parts);

 private:
  // The descriptor of the folder made of the first `count` parts, made where missing, or -errno.
  // Owned by the tree: the last one is kept, as consecutive items mostly share their folder.
  int OpenFolder(const std::vector<std::string>& parts, size_t count);

  int root_fd_;
  std::vector<std::string> cached_parts_;
  int cached_fd_ = -1;
};

}  // namespace platform::sevenzip
