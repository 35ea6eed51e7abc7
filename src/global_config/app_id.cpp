/*
 * Checks an id's length, then the two dot names, then every character against a fixed ASCII set.
 */
#include "src/global_config/app_id.h"

#include <algorithm>

namespace {

constexpr size_t kMaxAppIdLength = 128;

bool IsAppIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool IsValidAppId(std::string_view app_id) {
  // Both dot names pass IsAppIdChar, yet as path parts they name the current or parent folder.
  if (app_id.empty() || app_id.size() > kMaxAppIdLength || app_id == "." || app_id == "..") {
    return false;
  }
  return std::all_of(app_id.begin(), app_id.end(), IsAppIdChar);
}
