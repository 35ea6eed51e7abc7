#pragma once

#include <filesystem>
#include <string>

// The 7-Zip library that a tool embeds (zv_embed_sevenzip_library), written out so that it can
// be loaded: into a fresh folder of this run inside the private temporary folder, which is
// removed with the object. A library loaded from it keeps its mapping.
class SevenZipCopy {
 public:
  SevenZipCopy();
  ~SevenZipCopy();
  SevenZipCopy(const SevenZipCopy&) = delete;
  SevenZipCopy& operator=(const SevenZipCopy&) = delete;

  // The written library; empty when it could not be written, and then `error` says why.
  const std::filesystem::path& path() const { return library_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path library_;
  std::string error_;
};
