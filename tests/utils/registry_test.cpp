/*
 * Exercises the registry helpers that read, write and delete strings, 64-bit numbers and whole key
 * trees against hive backends that can be swapped out. The fixture installs a fresh SQLite-backed
 * hive for the machine and user roots before each test and removes both afterwards. Tests that
 * need refused access replace the machine hive with a memory backend whose keys can deny reads or
 * writes. PutRaw and GetRaw go straight to the backend, so the tests can plant any type and byte
 * combination for the readers and can check the exact bytes the writers store.
 */
#include "utils/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/memory_backend.h"
#include "platform/registry/sqlite_backend.h"
#include "tests/support/sandbox.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace reg = platform::registry;
using Bytes = std::vector<uint8_t>;

// Wide form of the key PutRaw writes to, so the readers given kKey see the values PutRaw planted.
constexpr std::wstring_view kKey = L"SOFTWARE\\Zerivivo";
// Returned by RegReadString whenever a value is missing or rejected, so a mismatch shows which
// rule applied.
constexpr std::wstring_view kFallback = L"fallback";

// Each test gets new, empty machine and user hives in SQLite files of its own.
class RegistryTest : public testing::Test {
 protected:
  // MakeTestDir gives each test its own folder, so both database files start empty and no value
  // carries over between tests.
  void SetUp() override {
    const auto dir = testsupport::MakeTestDir("registry");
    reg::SetHiveForTesting(HKEY_LOCAL_MACHINE,
                           std::make_shared<reg::SqliteBackend>(dir / "HKLM.db", reg::SqliteBackend::Scope::kMachine));
    reg::SetHiveForTesting(HKEY_CURRENT_USER,
                           std::make_shared<reg::SqliteBackend>(dir / "HKCU.db", reg::SqliteBackend::Scope::kMachine));
  }
  // Clearing both roots keeps any hive from this test out of the next one, including a memory hive
  // swapped in mid-test.
  void TearDown() override {
    reg::SetHiveForTesting(HKEY_LOCAL_MACHINE, nullptr);
    reg::SetHiveForTesting(HKEY_CURRENT_USER, nullptr);
  }

  // Stores a value exactly as given, past the writers' encoding.
  static void PutRaw(std::string_view name, uint32_t type, const Bytes& data) {
    // ASSERT_EQ inside this void helper only returns from the helper, and the test goes on.
    // CreateKey has to return kOk again for a key that already exists, because every table row
    // calls PutRaw.
    reg::Backend& hive = reg::HiveFor(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(hive.CreateKey("SOFTWARE\\Zerivivo"), reg::Status::kOk);
    ASSERT_EQ(hive.SetValue("SOFTWARE\\Zerivivo", name, {type, data}), reg::Status::kOk);
  }

  // Any status other than kOk gives nullopt, so a missing key, a missing value and a refused read
  // all look the same here. ResolvePath turns the root and the relative path into the path that
  // root's hive stores.
  static std::optional<reg::RawValue> GetRaw(HKEY root, std::string_view path, std::string_view name) {
    reg::RawValue value;
    if (reg::HiveFor(root).QueryValue(reg::ResolvePath(root, path), name, value) != reg::Status::kOk) return std::nullopt;
    return value;
  }

  static bool KeyExists(HKEY root, std::string_view path) {
    // Any status other than kOk counts as the key not existing.
    return reg::HiveFor(root).OpenKey(reg::ResolvePath(root, path), false) == reg::Status::kOk;
  }
};

// A memory hive for HKEY_LOCAL_MACHINE whose keys can refuse access.
std::shared_ptr<reg::MemoryBackend> UseMemoryMachineHive() {
  auto hive = std::make_shared<reg::MemoryBackend>();
  // The machine root uses this memory hive for the rest of the calling test while the user root
  // stays SQLite, and TearDown clears both.
  reg::SetHiveForTesting(HKEY_LOCAL_MACHINE, hive);
  return hive;
}

// Each row plants raw bytes and checks both readers: a nullopt text means the fallback is
// expected, and a nullopt number means no number is found. String data must be a whole number of
// UTF-16 units ending in a NUL unit, and the text stops at the first NUL, so {'a',0,0,0,'b',0,0,0}
// reads as "a". REG_EXPAND_SZ comes back unexpanded. Numbers are read little-endian from REG_QWORD
// only: {1,2,3,4,5,6,7,0x88} gives 0x8807060504030201, while nine bytes are rejected.
TEST_F(RegistryTest, ReadRulesOverRawEncodings) {
  struct Case {
    const char* name;
    uint32_t type;
    Bytes data;
    std::optional<std::wstring> text;  // nullopt: the fallback
    std::optional<uint64_t> number;
  };
  const Case cases[] = {
      {"sz", reg::REG_SZ, {'h', 0, 'i', 0, 0, 0}, L"hi", std::nullopt},
      {"sz without NUL", reg::REG_SZ, {'h', 0, 'i', 0}, std::nullopt, std::nullopt},
      {"sz of size 0", reg::REG_SZ, {}, std::nullopt, std::nullopt},
      {"sz of one byte", reg::REG_SZ, {0}, std::nullopt, std::nullopt},
      {"sz of one NUL", reg::REG_SZ, {0, 0}, L"", std::nullopt},
      {"sz of odd size", reg::REG_SZ, {'h', 0, 0, 0, 0}, std::nullopt, std::nullopt},
      {"sz with inner NUL", reg::REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}, L"a", std::nullopt},
      {"sz with surrogate pair", reg::REG_SZ, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, L"\U0001F600", std::nullopt},
      {"expand_sz unexpanded", reg::REG_EXPAND_SZ, {'%', 0, 'T', 0, '%', 0, 0, 0}, L"%T%", std::nullopt},
      {"binary", reg::REG_BINARY, {'h', 0, 0, 0}, std::nullopt, std::nullopt},
      {"dword", reg::REG_DWORD, {1, 0, 0, 0}, std::nullopt, std::nullopt},
      {"qword", reg::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x88}, std::nullopt, 0x8807060504030201},
      {"qword 0", reg::REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, 0},
      {"qword of 9 bytes", reg::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt},
      // Read into an 8-byte buffer that starts at 0: a shorter value fills its low bytes.
      {"qword of 4 bytes", reg::REG_QWORD, {1, 1, 0, 0}, std::nullopt, 0x101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row uses its own value name, so no row overwrites an earlier one, and all of them stay
    // in the key while later rows run.
    PutRaw(c.name, c.type, c.data);
    // PutRaw takes the UTF-8 name while the readers take wide text. The names here are ASCII, so
    // both forms name the same value.
    const std::wstring name = Utf8ToWide(c.name);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kKey, name, kFallback), c.text.value_or(std::wstring(kFallback)));
    EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, kKey, name), c.number);
  }

  // Missing values and keys, and how the fallback is taken.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kKey, L"missing", kFallback), kFallback);
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", L"sz", kFallback), kFallback);
  // The fallback is also cut at its first NUL, so the 7-unit view "fb\0tail" comes back as "fb".
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kKey, L"missing", std::wstring_view(L"fb\0tail", 7)), L"fb");
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, kKey, L"missing"), std::nullopt);
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", L"qword"), std::nullopt);
}

// GetRaw checks the stored type and bytes, not just a round trip through the readers.
TEST_F(RegistryTest, WritersStoreTheRegistryEncoding) {
  // The text is stored as UTF-16LE, with the emoji as a surrogate pair, followed by a NUL unit:
  // eight bytes in all.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, kKey, L"Text", L"h\U0001F600"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, kKey, L"Empty", L""));
  // An empty value name addresses the key's default value, which is read back below with an empty
  // name as well.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, kKey, L"", L"default"));
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, kKey, L"Number", 0xFFFFFFFF00000001));

  const std::optional<reg::RawValue> text = GetRaw(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zerivivo", "Text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, reg::REG_SZ);
  EXPECT_EQ(text->data, (Bytes{'h', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(GetRaw(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zerivivo", "Empty")->data, (Bytes{0, 0}));
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kKey, L"", kFallback), L"default");

  // A 64-bit number keeps its high half; a 32-bit value is not a number for the reader.
  const std::optional<reg::RawValue> number = GetRaw(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zerivivo", "Number");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->type, reg::REG_QWORD);
  // The low half is stored first, so 0xFFFFFFFF00000001 becomes 01 00 00 00 followed by FF FF FF
  // FF.
  EXPECT_EQ(number->data, (Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, kKey, L"Number"), 0xFFFFFFFF00000001);
  // RegReadQword refuses a REG_DWORD. Rewriting the same name with RegWriteQword replaces it with
  // a REG_QWORD that reads back.
  PutRaw("Number32", reg::REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, kKey, L"Number32"), std::nullopt);
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, kKey, L"Number32", 2));
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, kKey, L"Number32"), 2u);
}

// Writers create every missing level of the path, which the check that A\B exists after writing
// A\B\C shows.
TEST_F(RegistryTest, WritesCreateMissingKeys) {
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, L"A\\B\\C", L"n", L"v"));
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, L"Q\\R", L"n", 1));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "A\\B"));
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, L"A\\B\\C", L"n", kFallback), L"v");
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, L"Q\\R", L"n"), 1u);

  // An empty name with an empty text only makes the key.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, L"Only\\Key", L"", L""));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Only\\Key"));
  // The key exists, yet ListValues returns no entries, so no empty default value was stored.
  std::vector<reg::NamedValue> values;
  ASSERT_EQ(reg::HiveFor(HKEY_LOCAL_MACHINE).ListValues("Only\\Key", values), reg::Status::kOk);
  EXPECT_TRUE(values.empty());

  // A text without data is refused after the key is made.
  EXPECT_FALSE(RegWriteString(HKEY_LOCAL_MACHINE, L"NoData", L"n", std::wstring_view()));
  // The key stays even though the value was refused, so a failed write can leave new keys behind.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "NoData"));
  EXPECT_FALSE(GetRaw(HKEY_LOCAL_MACHINE, "NoData", "n"));
}

// Case is ignored for non-ASCII letters too (Ä against ä). The second write replaces the first
// value rather than adding one, and the listed name keeps the spelling of the first write.
TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, L"Software\\Ärger", L"Name", L"one"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\äRGER", L"NAME", L"two"));
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, L"software\\ärger", L"name", kFallback), L"two");
  std::vector<reg::NamedValue> values;
  ASSERT_EQ(reg::HiveFor(HKEY_LOCAL_MACHINE).ListValues("Software\\Ärger", values), reg::Status::kOk);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Name");
  // Names are read up to their first NUL.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::wstring_view(L"Software\\Ärger\0x", 16),
                          std::wstring_view(L"Name\0x", 6), kFallback),
            L"two");
}

// Machine and user roots live in separate hives, so a write or a tree delete under one never
// touches the other.
TEST_F(RegistryTest, RootsAreKeptApart) {
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, kKey, L"Where", L"machine"));
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kKey, L"Where", L"user"));
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kKey, L"Where", kFallback), L"machine");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kKey, L"Where", kFallback), L"user");
  ASSERT_TRUE(RegDeleteTree(HKEY_CURRENT_USER, kKey));
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kKey, L"Where", kFallback), L"machine");

  // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
  ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, L"zerivivo\\shell", L"", L"open"));
  // A value written through HKEY_CLASSES_ROOT reads back from the machine root and is absent from
  // the user root.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\zerivivo\\shell", L"", kFallback), L"open");
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Classes\\zerivivo"));
  ASSERT_TRUE(RegDeleteTree(HKEY_CLASSES_ROOT, L"zerivivo"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\zerivivo"));
  // Deleting through HKEY_CLASSES_ROOT removes only the named subtree and leaves the
  // SOFTWARE\Classes parent.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"));
}

// T has a value of its own and subkeys up to three levels deep, and one call removes them all.
TEST_F(RegistryTest, DeleteTreeRemovesEveryLevel) {
  for (const wchar_t* key : {L"T\\A\\B\\C", L"T\\A\\B2", L"T\\Z"}) ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, key, L"v", 1));
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, L"T", L"v", 1));
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, L"Neighbour", L"v", 1));

  EXPECT_TRUE(RegDeleteTree(HKEY_LOCAL_MACHINE, L"T"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "T"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Neighbour"));

  // A leaf goes at once; a missing key is already gone.
  EXPECT_TRUE(RegDeleteTree(HKEY_LOCAL_MACHINE, L"Neighbour"));
  // A path that never existed still gives true, so callers can delete without checking first.
  EXPECT_TRUE(RegDeleteTree(HKEY_LOCAL_MACHINE, L"Never\\There"));
}

TEST_F(RegistryTest, DeleteValueRemovesOneValue) {
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, kKey, L"Gone", 1));
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, kKey, L"Kept", 2));
  // Value names ignore case here too: "GONE" removes "Gone" and leaves "Kept".
  EXPECT_TRUE(RegDeleteValue(HKEY_LOCAL_MACHINE, kKey, L"GONE"));
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, kKey, L"Gone"), std::nullopt);
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, kKey, L"Kept"), 2u);
  // Gone already, or never there: nothing left to delete.
  EXPECT_TRUE(RegDeleteValue(HKEY_LOCAL_MACHINE, kKey, L"Gone"));
  EXPECT_TRUE(RegDeleteValue(HKEY_LOCAL_MACHINE, L"Never\\There", L"Gone"));

  // From here on the machine root is the memory hive, so Locked is a new key, separate from the
  // SQLite hive used above.
  std::shared_ptr<reg::MemoryBackend> hive = UseMemoryMachineHive();
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, L"Locked", L"n", 1));
  // With value writes denied, RegDeleteValue returns false and the value can still be read.
  hive->DenyValueWrites("Locked", "n");
  EXPECT_FALSE(RegDeleteValue(HKEY_LOCAL_MACHINE, L"Locked", L"n"));
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, L"Locked", L"n"), 1u);
}

TEST_F(RegistryTest, DeleteTreeWithTrailingBackslash) {
  // The memory hive rejects a path with "\\" inside, so a doubled separator would fail the call.
  UseMemoryMachineHive();
  for (const wchar_t* key : {L"T\\A\\B", L"T\\C"}) ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, L"", L""));
  // The trailing separator still deletes the whole tree under T, including keys that hold no
  // values.
  EXPECT_TRUE(RegDeleteTree(HKEY_LOCAL_MACHINE, L"T\\"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "T"));
}

TEST_F(RegistryTest, DeleteTreeStopsAtAChildThatCannotBeDeleted) {
  std::shared_ptr<reg::MemoryBackend> hive = UseMemoryMachineHive();
  // In this test the children of P are visited as A, B, C, D. The denied P\B\Deep is therefore met
  // after A is gone and before C and D are touched.
  for (const wchar_t* key : {L"P\\A\\Deep", L"P\\B\\Deep", L"P\\C", L"P\\D"}) {
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, L"", L""));
  }
  hive->DenyWrites("P\\B\\Deep");

  // The first child that cannot be deleted ends the walk with false, and the deletes already done
  // are not undone.
  EXPECT_FALSE(RegDeleteTree(HKEY_LOCAL_MACHINE, L"P"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "P\\A"));  // reached before the failure
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "P\\B\\Deep"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "P\\C"));  // never reached
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "P\\D"));

  // A key that cannot be read is not "missing": the call fails and deletes nothing.
  hive->DenyReads("P\\C");
  // Writing below P\C still works because only its reads were denied. The tree delete then fails
  // when reading P\C and leaves Child in place.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, L"P\\C\\Child", L"", L""));
  EXPECT_FALSE(RegDeleteTree(HKEY_LOCAL_MACHINE, L"P\\C"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "P\\C\\Child"));
}

TEST_F(RegistryTest, WritesToAKeyThatCannotBeWrittenFail) {
  std::shared_ptr<reg::MemoryBackend> hive = UseMemoryMachineHive();
  // Denying writes on a key that does not exist yet blocks its creation. Every writer fails,
  // including the key-only write with an empty name and text, and no key is left.
  hive->DenyWrites("Locked");
  EXPECT_FALSE(RegWriteString(HKEY_LOCAL_MACHINE, L"Locked", L"n", L"v"));
  EXPECT_FALSE(RegWriteString(HKEY_LOCAL_MACHINE, L"Locked", L"", L""));
  EXPECT_FALSE(RegWriteQword(HKEY_LOCAL_MACHINE, L"Locked", L"n", 1));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Locked"));

  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, L"Unreadable", L"n", 1));
  // A refused read is treated like a missing value: RegReadQword gives nullopt and RegReadString
  // gives the fallback.
  hive->DenyReads("Unreadable");
  EXPECT_EQ(RegReadQword(HKEY_LOCAL_MACHINE, L"Unreadable", L"n"), std::nullopt);
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, L"Unreadable", L"n", kFallback), kFallback);
}

}  // namespace
}  // namespace utils
