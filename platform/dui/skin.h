#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The skin: the layouts and pictures of every window, one zip archive embedded in the program as
// resource "ZIPRES"/102 and read into memory once.
namespace dui {

inline constexpr int kSkinResourceId = 102;
inline constexpr std::string_view kSkinResourceType = "ZIPRES";

class Skin {
 public:
  // Reads every regular file of a zip archive held in memory; nullptr (logged) when the archive
  // cannot be read.
  static std::shared_ptr<const Skin> FromZip(std::span<const unsigned char> zip);
  // The skin embedded in the program; nullptr (logged) when it is missing or unreadable.
  static std::shared_ptr<const Skin> FromResource();

  // The file at `path` ("img/close_btn_normal.png"), or nullopt.
  std::optional<std::span<const unsigned char>> Find(std::string_view path) const;

 private:
  std::map<std::string, std::vector<unsigned char>, std::less<>> files_;
};

}  // namespace dui
