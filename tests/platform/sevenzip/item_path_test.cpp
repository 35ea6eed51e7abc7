/*
 * Checks that SafeItemParts splits an item name on either slash into its non-empty parts and drops
 * "." parts. It gives no parts for a name that climbs with "..", starts at a root, share or drive,
 * or holds a NUL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sevenzip/item_path.h"

namespace {

using Parts = std::vector<std::string>;

// Names that archives made elsewhere carry; refused ones give no parts.
TEST(SevenZipItemPath, SafePartsOrRefusal) {
  const struct {
    std::string name;
    Parts parts;
  } cases[] = {
      {"a/b/c.txt", {"a", "b", "c.txt"}},
      {"a\\b\\c.txt", {"a", "b", "c.txt"}},
      {"./a//b/./c/", {"a", "b", "c"}},
      {"..a/b..", {"..a", "b.."}},
      {"ab:c", {"ab:c"}},
      {"", {}},
      {".", {}},
      {"./", {}},
      {"..", {}},
      {"a/b/../c", {}},
      {"a\\..", {}},
      {"/etc/passwd", {}},
      {"\\\\server\\share", {}},
      {"C:\\e", {}},
      {"c:e", {}},
      {std::string("a\0b", 3), {}},
  };
  // The NUL case is built with an explicit length of 3, since a plain literal would end at the NUL
  // and test only "a".
  for (const auto& c : cases) EXPECT_EQ(platform::sevenzip::SafeItemParts(c.name), c.parts) << c.name;
}

}  // namespace
