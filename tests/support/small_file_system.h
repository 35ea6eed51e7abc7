#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A small tmpfs mounted on `dir` (made when missing) for the object's life; only root may mount.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::filesystem::path& dir, const std::string& size = "1m");
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed.
  const std::string& error() const { return error_; }

  // Fills what room is left with the file `name` inside it; true once a write met ENOSPC.
  bool Fill(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace testsupport
