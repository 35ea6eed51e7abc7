// Behaviour that both hive backends share, checked on each of them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/memory_backend.h"
#include "platform/registry/sqlite_backend.h"
#include "tests/support/sandbox.h"

namespace platform::registry {
namespace {

// make is called once for each test, so every test works on a hive of its own; name labels the
// test instance.
struct BackendKind {
  std::string name;
  std::function<std::unique_ptr<Backend>()> make;
};

std::vector<BackendKind> Kinds() {
  return {
      {"Memory", [] { return std::make_unique<MemoryBackend>(); }},
      {"Sqlite",
       [] {
         // The Sqlite hive is a file in a test folder, opened with machine scope.
         return std::make_unique<SqliteBackend>(testsupport::MakeTestDir("hive") / "hive.db",
                                                SqliteBackend::Scope::kMachine);
       }},
  };
}

class BackendTest : public testing::TestWithParam<BackendKind> {
 protected:
  // The index passed is names.size(), so the calls ask for 0, 1, 2 and so on until a status other
  // than kOk comes back; with three subkeys, index 3 ends the loop. Any error also ends it, so a
  // bad path gives an empty list.
  std::vector<std::string> Subkeys(std::string_view path) {
    std::vector<std::string> names;
    std::string name;
    while (hive->EnumSubkey(path, names.size(), name) == Status::kOk) names.push_back(name);
    return names;
  }

  std::unique_ptr<Backend> hive = GetParam().make();
};

TEST_P(BackendTest, CreateKeyMakesParentsAndKeyNamesIgnoreCase) {
  // The parents Software and Zerivivo are created along the way; Ä against ä shows that case
  // folding covers more than ASCII.
  ASSERT_EQ(hive->CreateKey("Software\\Zerivivo\\Ärger"), Status::kOk);
  EXPECT_EQ(hive->OpenKey("SOFTWARE\\zerivivo\\äRGER", false), Status::kOk);
  EXPECT_EQ(hive->OpenKey("software\\ZERIVIVO\\", true), Status::kOk);  // a trailing "\" is ignored
  EXPECT_EQ(hive->OpenKey("", false), Status::kOk);

  // Creating it again under another spelling neither fails nor adds a key or renames one.
  ASSERT_EQ(hive->CreateKey("SOFTWARE\\ZERIVIVO\\ärger\\Deeper"), Status::kOk);
  // The key is still spelled the way it was first created ("Software", "Ärger") after being
  // created again under other spellings.
  EXPECT_EQ(Subkeys(""), std::vector<std::string>{"Software"});
  EXPECT_EQ(Subkeys("software\\zerivivo"), std::vector<std::string>{"Ärger"});
  EXPECT_EQ(Subkeys("software\\zerivivo\\ärger"), std::vector<std::string>{"Deeper"});
}

TEST_P(BackendTest, SubkeysEnumerateInNameOrderWithoutRegardToCase) {
  for (const char* name : {"beta", "Alpha", "GAMMA", "alpha2"}) ASSERT_EQ(hive->CreateKey(std::string("K\\") + name), Status::kOk);
  // The order compares names without case: "Alpha" < "alpha2" < "beta" < "GAMMA". Plain byte order
  // would put "Alpha" and "GAMMA" ahead of the lower-case names.
  EXPECT_EQ(Subkeys("K"), (std::vector<std::string>{"Alpha", "alpha2", "beta", "GAMMA"}));
  std::string name;
  // Index 4 is one past the last of the four subkeys; a key with no subkeys already gives
  // kNotFound at index 0.
  EXPECT_EQ(hive->EnumSubkey("K", 4, name), Status::kNotFound);
  EXPECT_EQ(hive->EnumSubkey("K\\beta", 0, name), Status::kNotFound);
}

TEST_P(BackendTest, ValuesKeepTypeAndBytesExactly) {
  ASSERT_EQ(hive->CreateKey("K"), Status::kOk);
  // The REG_SZ bytes are UTF-16LE with a terminator, "" is the key's unnamed value, and an empty
  // binary and an unknown type with three bytes must come back byte for byte.
  const std::vector<NamedValue> written = {
      {"Text", {REG_SZ, {'h', 0, 'i', 0, 0, 0}}},
      {"", {REG_DWORD, {1, 0, 0, 0}}},
      {"Empty", {REG_BINARY, {}}},
      {"Bytes", {REG_BINARY, {0, 0xFF, 0, 0x80, 0x7F}}},
      {"Odd", {0x12345678, {1, 2, 3}}},
  };
  for (const NamedValue& v : written) ASSERT_EQ(hive->SetValue("K", v.name, v.value), Status::kOk) << v.name;

  for (const NamedValue& v : written) {
    RawValue read;
    // Querying under "k" shows that the key lookup ignores case here as well.
    ASSERT_EQ(hive->QueryValue("k", v.name, read), Status::kOk) << v.name;
    EXPECT_EQ(read.type, v.value.type) << v.name;
    EXPECT_EQ(read.data, v.value.data) << v.name;
  }

  // A value written again under another spelling keeps its name and its place in the list.
  ASSERT_EQ(hive->SetValue("K", "TEXT", {REG_QWORD, {9, 0, 0, 0, 0, 0, 0, 0}}), Status::kOk);
  std::vector<NamedValue> listed;
  ASSERT_EQ(hive->ListValues("K", listed), Status::kOk);
  ASSERT_EQ(listed.size(), written.size());
  EXPECT_EQ(listed[0].name, "Text");
  EXPECT_EQ(listed[0].value.type, REG_QWORD);
  for (size_t i = 1; i < written.size(); ++i) EXPECT_EQ(listed[i].name, written[i].name);

  // "bytes" matches the value stored as "Bytes", so value names ignore case on delete too.
  ASSERT_EQ(hive->DeleteValue("K", "bytes"), Status::kOk);
  RawValue gone;
  EXPECT_EQ(hive->QueryValue("K", "Bytes", gone), Status::kNotFound);
}

TEST_P(BackendTest, DeleteKeyTakesItsValuesAndOnlyALeaf) {
  ASSERT_EQ(hive->CreateKey("K\\Child"), Status::kOk);
  ASSERT_EQ(hive->SetValue("K\\Child", "v", {REG_DWORD, {1, 0, 0, 0}}), Status::kOk);
  // K still has Child, so it is refused; the child itself is then removed despite its different
  // case and trailing backslash.
  EXPECT_EQ(hive->DeleteKey("K"), Status::kHasSubkeys);
  EXPECT_EQ(hive->DeleteKey("k\\child\\"), Status::kOk);
  EXPECT_EQ(hive->OpenKey("K\\Child", false), Status::kNotFound);

  // A key made again under the same name starts empty.
  ASSERT_EQ(hive->CreateKey("K\\Child"), Status::kOk);
  std::vector<NamedValue> values;
  ASSERT_EQ(hive->ListValues("K\\Child", values), Status::kOk);
  EXPECT_TRUE(values.empty());
  // The empty path is the hive's root key, which cannot be deleted.
  EXPECT_EQ(hive->DeleteKey(""), Status::kAccessDenied);  // the hive's root key stays
}

TEST_P(BackendTest, MissingKeysAndBadPathsAreToldApart) {
  ASSERT_EQ(hive->CreateKey("K"), Status::kOk);
  RawValue value;
  std::vector<NamedValue> values;
  std::string name;
  const RawValue dword{REG_DWORD, {1, 0, 0, 0}};

  struct Case {
    std::string path;
    Status expected;
  };
  // A well-formed path to no key gives kNotFound. A leading backslash, an empty component or a
  // lone backslash gives kError, unlike the trailing backslash accepted earlier. All eight calls
  // must agree for each path.
  for (const Case& c : std::vector<Case>{{"K\\Missing", Status::kNotFound},
                                         {"\\K", Status::kError},
                                         {"K\\\\Sub", Status::kError},
                                         {"\\", Status::kError}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(hive->OpenKey(c.path, false), c.expected);
    EXPECT_EQ(hive->OpenKey(c.path, true), c.expected);
    EXPECT_EQ(hive->DeleteKey(c.path), c.expected);
    EXPECT_EQ(hive->EnumSubkey(c.path, 0, name), c.expected);
    EXPECT_EQ(hive->ListValues(c.path, values), c.expected);
    EXPECT_EQ(hive->QueryValue(c.path, "v", value), c.expected);
    EXPECT_EQ(hive->SetValue(c.path, "v", dword), c.expected);
    EXPECT_EQ(hive->DeleteValue(c.path, "v"), c.expected);
  }
  // An empty component makes CreateKey fail too, instead of creating anything.
  EXPECT_EQ(hive->CreateKey("K\\\\Sub"), Status::kError);
  EXPECT_EQ(hive->QueryValue("K", "missing", value), Status::kNotFound);
  EXPECT_EQ(hive->DeleteValue("K", "missing"), Status::kNotFound);
}

// The name generator uses BackendKind::name, so each test shows up once for Memory and once for
// Sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, testing::ValuesIn(Kinds()),
                         [](const testing::TestParamInfo<BackendKind>& info) { return info.param.name; });

}  // namespace
}  // namespace platform::registry
