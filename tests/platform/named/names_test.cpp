/*
 * Tests the name layer: EscapeName turns any byte string into a single path component made of
 * letters, digits and _-.%, and UnescapeName reverses it, while refusing forms escaping never
 * produces. ValidateName and ObjectPath refuse bad names with the same error code and a message,
 * and enforce a length limit measured after escaping. ObjectPath maps Global, Local and unprefixed
 * names to files directly under /dev/shm, with Local names made distinct per user.
 */
#include "platform/named/names.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace named = platform::named;

namespace {

TEST(NamedNames, EscapingRoundTripsAndKeepsOnePathComponent) {
  // The cases cover slashes, "." and "..", literal percent signs, spaces, braces, non-ASCII bytes
  // and control bytes; every one must come back unchanged.
  const std::string cases[] = {
      "__QU_CONN__64__8__Installer",
      "RovazivoRevizuzad.exe-42",
      "a/b/../c",
      "..",
      ".",
      "100%",
      "%41",
      "sp ace{guid}",
      "\xe4\xb8\xad\xe6\x96\x87",
      std::string("\x01\x7f\xff\n", 4),
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    const std::string escaped = named::EscapeName(name);
    EXPECT_EQ(escaped.find('/'), std::string::npos);
    EXPECT_EQ(escaped.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.%"),
              std::string::npos);
    EXPECT_EQ(named::UnescapeName(escaped), name);
  }
  // Per the expected value, a space becomes %20 and a slash becomes %2F: a percent sign followed
  // by two uppercase hex digits.
  EXPECT_EQ(named::EscapeName("a b/c"), "a%20b%2Fc");
}

TEST(NamedNames, UnescapeRejectsWhatEscapingCannotProduce) {
  // Refused forms are truncated or non-hex escapes, lowercase hex (%2f), an escape of a byte that
  // is kept as is (%41), and a raw slash or space, so each name has exactly one escaped form.
  for (const char* text : {"%4", "%", "%zz", "%2f", "%41", "a/b", "a b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(named::UnescapeName(text).has_value());
  }
}

TEST(NamedNames, BadNamesAreRejectedWithTheirReason) {
  // The longest object name that fits: NAME_MAX less the rest of the file name.
  const size_t rest = named::ObjectPath("Global\\x")->filename().string().size() - 1;
  const size_t longest = NAME_MAX - rest;

  struct Case {
    std::string name;
    named::ErrorCode code;
  };
  const Case cases[] = {
      {"Global\\RovazivoRevizuzad.exe", named::ErrorCode::kNone},
      {"_cond_sem__waiter_cond___RD_CONN__Installer", named::ErrorCode::kNone},
      {"Global\\" + std::string(longest, 'x'), named::ErrorCode::kNone},
      {"", named::ErrorCode::kInvalidName},
      {"Global\\", named::ErrorCode::kInvalidName},
      {"Local\\", named::ErrorCode::kInvalidName},
      {"a\\b", named::ErrorCode::kInvalidName},
      {"Global\\a\\b", named::ErrorCode::kInvalidName},
      {"Session\\1\\x", named::ErrorCode::kInvalidName},
      {std::string("a\0b", 3), named::ErrorCode::kInvalidName},
      {"Global\\" + std::string(longest + 1, 'x'), named::ErrorCode::kNameTooLong},
      // Escaping triples these, so far fewer fit.
      {"Global\\" + std::string(longest / 3 + 1, '/'), named::ErrorCode::kNameTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size() < 60 ? c.name : c.name.substr(0, 60) + "...");
    // ValidateName and ObjectPath must agree: a message exactly when there is an error, a path
    // exactly when the code is kNone, and the same code reported through path_error.
    const named::Error error = named::ValidateName(c.name);
    EXPECT_EQ(error.code, c.code) << error.message;
    EXPECT_EQ(error.message.empty(), c.code == named::ErrorCode::kNone);
    named::Error path_error;
    EXPECT_EQ(named::ObjectPath(c.name, &path_error).has_value(),
              c.code == named::ErrorCode::kNone);
    EXPECT_EQ(path_error.code, c.code);
  }
}

TEST(NamedNames, NamespacesMapToDistinctFiles) {
  const auto global = named::ObjectPath("Global\\x");
  const auto local = named::ObjectPath("Local\\x");
  const auto bare = named::ObjectPath("x");
  ASSERT_TRUE(global && local && bare);
  // Both namespaces live directly in /dev/shm, and an unprefixed name resolves to the same file as
  // its Local form.
  EXPECT_EQ(global->parent_path(), "/dev/shm");
  EXPECT_NE(*global, *local);
  EXPECT_EQ(*local, *bare);  // no prefix means Local
  const std::string global_file = global->filename().string();
  const std::string local_file = local->filename().string();
  EXPECT_TRUE(global_file.starts_with("zv.")) << global_file;
  // Global files end in .G.<name> and Local files in .L<uid>.<name>, so two users' Local objects
  // of one name never share a file.
  EXPECT_TRUE(global_file.ends_with(".G.x")) << global_file;
  EXPECT_TRUE(local_file.ends_with(".L" + std::to_string(getuid()) + ".x")) << local_file;
  // Same tag (this process's root) in both.
  EXPECT_EQ(global_file.substr(0, global_file.size() - 4),
            local_file.substr(0, global_file.size() - 4));
}

}  // namespace
