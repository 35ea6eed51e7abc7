/*
 * Checks IsValidAppId against a table of edge cases: 128 characters pass and 129 fail, "." and
 * ".." fail while "..." and a leading dot pass, and slashes, backslashes, '&', spaces, tabs, an
 * embedded NUL and non-ASCII bytes fail.
 */
#include "src/global_config/app_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AppId, ValidOnlyForShortIdsOfSafeCharacters) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"com.example.game_2-beta", true},
      {"A", true},
      {"...", true},  // only "." and ".." name folders
      {".hidden", true},
      {std::string(128, 'x'), true},
      {"", false},
      {".", false},
      {"..", false},
      {std::string(129, 'x'), false},
      {"a/b", false},
      {"a\\b", false},
      {"x&silent=0", false},
      {"two words", false},
      {"tab\t", false},
      {std::string("nul\0byte", 8), false},
      {"caf\xc3\xa9", false},  // non-ASCII letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidAppId(c.id), c.valid) << '"' << c.id << '"';
  }
}

}  // namespace
