/*
 * Checks which registry operations a MemoryBackend refuses once reads or writes of a key are
 * denied. Probe runs all nine operations on one path in a fixed order and records each Status in
 * an Outcome. A table then gives the expected Outcome for a key with a child under three
 * conditions: nothing denied, reads denied and writes denied. A second test records denials on
 * keys that do not exist yet.
 */
#include "platform/registry/memory_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::registry {
namespace {

const RawValue kDword{REG_DWORD, {1, 0, 0, 0}};

// What every operation on `path` gives, in a fixed order, so a table can state it.
struct Outcome {
  Status open_read, open_write, create, set, query, enumerate, list, delete_value, delete_key;
};

// The order matters: create and set come first so that query, list and the deletes see what they
// left behind, and delete_key comes last. With writes denied, set fails, so query then finds no v
// and gives kNotFound.
Outcome Probe(MemoryBackend& hive, const std::string& path) {
  Outcome o{};
  RawValue value;
  std::vector<NamedValue> values;
  std::string name;
  o.open_read = hive.OpenKey(path, false);
  o.open_write = hive.OpenKey(path, true);
  o.create = hive.CreateKey(path);
  o.set = hive.SetValue(path, "v", kDword);
  o.query = hive.QueryValue(path, "v", value);
  o.enumerate = hive.EnumSubkey(path, 0, name);
  o.list = hive.ListValues(path, values);
  o.delete_value = hive.DeleteValue(path, "v");
  o.delete_key = hive.DeleteKey(path);
  return o;
}

void ExpectOutcome(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.open_read, want.open_read);
  EXPECT_EQ(got.open_write, want.open_write);
  EXPECT_EQ(got.create, want.create);
  EXPECT_EQ(got.set, want.set);
  EXPECT_EQ(got.query, want.query);
  EXPECT_EQ(got.enumerate, want.enumerate);
  EXPECT_EQ(got.list, want.list);
  EXPECT_EQ(got.delete_value, want.delete_value);
  EXPECT_EQ(got.delete_key, want.delete_key);
}

TEST(MemoryBackendTest, DeniedKeysRefuseOnlyTheDeniedAccess) {
  constexpr Status ok = Status::kOk;
  constexpr Status denied = Status::kAccessDenied;
  constexpr Status none = Status::kNotFound;
  constexpr Status subkeys = Status::kHasSubkeys;

  struct Case {
    const char* name;
    void (MemoryBackend::*deny)(std::string_view);
    Outcome expected;
  };
  // With writes denied, delete_key gives kAccessDenied rather than kHasSubkeys, so the denial wins
  // over the child. With reads denied, every write still passes.
  const Case cases[] = {
      // A key with a child, so that it enumerates and cannot be deleted.
      {"nothing denied", nullptr, {ok, ok, ok, ok, ok, ok, ok, ok, subkeys}},
      {"reads denied", &MemoryBackend::DenyReads, {denied, ok, ok, ok, denied, denied, denied, ok, subkeys}},
      {"writes denied", &MemoryBackend::DenyWrites, {ok, denied, denied, denied, none, ok, ok, denied, denied}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh hive, since Probe's deletes and the denials would otherwise carry
    // over to the next case.
    MemoryBackend hive;
    ASSERT_EQ(hive.CreateKey("Key\\Child"), Status::kOk);
    // Denials take any spelling of the key and leave its child alone.
    if (c.deny != nullptr) (hive.*c.deny)("KEY\\");
    ExpectOutcome(Probe(hive, "key"), c.expected);
    ExpectOutcome(Probe(hive, "Key\\Child"), {ok, ok, ok, ok, ok, none, ok, ok, ok});
  }
}

TEST(MemoryBackendTest, DenyingAMissingKeyStopsItsCreation) {
  MemoryBackend hive;
  hive.DenyWrites("A\\B");
  hive.DenyReads("A\\C");
  // Before the key exists, OpenKey reports it missing rather than denied; once A\C is created, the
  // earlier read denial applies to it.
  EXPECT_EQ(hive.OpenKey("A\\B", true), Status::kNotFound);
  EXPECT_EQ(hive.CreateKey("A\\B"), Status::kAccessDenied);
  EXPECT_EQ(hive.OpenKey("A\\C", false), Status::kNotFound);
  ASSERT_EQ(hive.CreateKey("A\\C"), Status::kOk);
  EXPECT_EQ(hive.OpenKey("A\\C", false), Status::kAccessDenied);
}

}  // namespace
}  // namespace platform::registry
