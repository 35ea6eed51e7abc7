/*
 * Tests a shared library built as ZV_PELTO_LIBRARY by loading a fresh copy for each test with
 * dlopen. The tests call its exported symbols "a1" (through Init) and "b" (through Id or
 * directly). The device id is checked against a fixed expected value for a known machine id, and
 * for stability across calls and keys. Further tests cover the machine id of its own that the
 * library writes and keeps when the system one is missing or unusable, and the argument checks and
 * return codes. All file paths go through platform::fs::UnderRoot.
 */
#include "platform/devid/pelto.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/locations.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Both keys are sixteen upper-case letters and digits, the form the key-checking cases accept.
constexpr char kKey[] = "TESTKEY123456789";
constexpr char kOtherKey[] = "OTHERKEY12345678";
constexpr char kMachineId[] = "0123456789abcdef0123456789abcdef";
// HMAC-SHA256 of kKey keyed with kMachineId (openssl dgst -sha256 -hmac).
constexpr char kKnownId[] = "f8c68bfeb406685b360209e5c7fd93db2dde63d61dd79fb8a9806b49cee5ba5d";

fs::path MachineIdFile() { return platform::fs::UnderRoot("/etc/machine-id"); }
fs::path OwnIdFile() { return platform::fs::UnderRoot("/var/lib/zerivivo/pelto-device-id"); }

// Writes `text` as the whole file, making its folder first.
void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  testsupport::WriteFile(file, text);
}

// True only for exactly `size` characters, all lower-case hex digits; upper-case hex fails.
bool IsHex(const std::string& text, size_t size) {
  return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each test loads its own copy of the built library, so no state of an earlier test's calls is
// left in it, and starts without machine id files in the sandbox.
class PeltoLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove(MachineIdFile());
    fs::remove(OwnIdFile());
    // dlopen hands back an already loaded library when the path is the same, so copying to a new
    // folder for each test is what gives each test fresh library state.
    const fs::path copy = testsupport::MakeTestDir("pelto") / kPeltoLibraryName;
    fs::copy_file(ZV_PELTO_LIBRARY, copy);
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    // The symbols are cast to the header's function pointer types; if either is missing, the test
    // stops.
    a1_ = reinterpret_cast<PeltoInitFn>(dlsym(handle_, "a1"));
    b_ = reinterpret_cast<PeltoDeviceIdFn>(dlsym(handle_, "b"));
    ASSERT_NE(a1_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  // Only the key varies; the other arguments are always zero, empty strings and false.
  int Init(const char* key) { return a1_(key, 0, "", "", "", false); }

  // The id for `key`, or empty when "b" refuses.
  std::optional<std::string> Id(const char* key) {
    // 70 bytes leave room for a 64-character hex id and its NUL; the zero fill and strnlen keep
    // the copy bounded.
    char buffer[70] = {};
    if (b_(key, buffer, sizeof buffer) != kPeltoOk) return std::nullopt;
    return std::string(buffer, strnlen(buffer, sizeof buffer));
  }

  void* handle_ = nullptr;
  PeltoInitFn a1_ = nullptr;
  PeltoDeviceIdFn b_ = nullptr;
};

TEST_F(PeltoLibraryTest, IdIsTheAppKeysHmacKeyedWithTheMachineId) {
  WriteFile(MachineIdFile(), std::string(kMachineId) + "\n");
  ASSERT_EQ(Init(kKey), kPeltoOk);
  // Both keys are set up first, since an id is given only for a key that has been passed to Init.
  ASSERT_EQ(Init(kOtherKey), kPeltoOk);

  EXPECT_EQ(Id(kKey), kKnownId);
  // The repeated call checks that the id is stable.
  EXPECT_EQ(Id(kKey), kKnownId);
  const std::optional<std::string> other = Id(kOtherKey);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(IsHex(*other, 64)) << *other;
  EXPECT_NE(*other, kKnownId);
  // With a usable system machine id, no id file of the library's own is written.
  EXPECT_FALSE(fs::exists(OwnIdFile()));
}

TEST_F(PeltoLibraryTest, WithoutAUsableMachineIdTheLibraryKeepsAMachineIdOfItsOwn) {
  ASSERT_EQ(Init(kKey), kPeltoOk);
  // The cases are no file, the text "uninitialized", an empty file and upper-case hex; each must
  // lead to a kept id of the library's own.
  const std::optional<std::string> machine_ids[] = {std::nullopt, "uninitialized\n", "",
                                                    "0123456789ABCDEF0123456789ABCDEF\n"};
  for (const std::optional<std::string>& machine_id : machine_ids) {
    SCOPED_TRACE(machine_id.value_or("(no file)"));
    // Both files are removed before each case, so no case sees the kept id of the one before.
    fs::remove(OwnIdFile());
    fs::remove(MachineIdFile());
    if (machine_id) WriteFile(MachineIdFile(), *machine_id);

    const std::optional<std::string> id = Id(kKey);
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(IsHex(*id, 64)) << *id;
    EXPECT_EQ(Id(kKey), id);

    // The kept id is an ordinary machine id, readable by everyone; the same text as the
    // system's machine id gives the same device id.
    const std::string kept = testsupport::ReadFile(OwnIdFile());
    // 33 bytes are 32 hex characters and a line feed.
    ASSERT_EQ(kept.size(), 33u);
    EXPECT_TRUE(IsHex(kept.substr(0, 32), 32)) << kept;
    EXPECT_EQ(fs::status(OwnIdFile()).permissions(), fs::perms(0644));
    // Copying the kept text into the system machine id file must give the same device id, so the
    // id depends only on the machine id text.
    WriteFile(MachineIdFile(), kept);
    EXPECT_EQ(Id(kKey), id);
  }
}

TEST_F(PeltoLibraryTest, ADamagedKeptIdIsReplaced) {
  ASSERT_EQ(Init(kKey), kPeltoOk);
  // The kept file holds text that is not an id, so the library must write a fresh one over it.
  WriteFile(OwnIdFile(), "not an id\n");

  const std::optional<std::string> id = Id(kKey);
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(IsHex(*id, 64)) << *id;
  const std::string kept = testsupport::ReadFile(OwnIdFile());
  EXPECT_TRUE(IsHex(kept.substr(0, 32), 32)) << kept;
  EXPECT_EQ(Id(kKey), id);
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(OwnIdFile().parent_path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(PeltoLibraryTest, InitialisationChecksTheAppKey) {
  const struct {
    const char* key;
    int result;
  } cases[] = {
      {kKey, kPeltoOk},
      {"ABCDEFGHIJKLMNOP", kPeltoOk},
      {"TESTKEY12345678", kPeltoBadArgument},    // 15 characters
      {"TESTKEY1234567890", kPeltoBadArgument},  // 17 characters
      {"testkey123456789", kPeltoBadArgument},   // lower case
      {"TESTKEY12345678-", kPeltoBadArgument},
      {"", kPeltoBadArgument},
      {nullptr, kPeltoBadArgument},
  };
  // Accepted keys are 16 upper-case letters or digits; a key one character short or long, lower
  // case, a dash, empty or null is rejected.
  for (const auto& c : cases) EXPECT_EQ(Init(c.key), c.result) << (c.key ? c.key : "(null)");
}

TEST_F(PeltoLibraryTest, DeviceIdChecksItsArgumentsAndWritesNothingOnRefusal) {
  WriteFile(MachineIdFile(), std::string(kMachineId) + "\n");
  char buffer[70];
  // The buffer is filled with 'x' so that any write made by a refused call would show in the final
  // comparison.
  std::memset(buffer, 'x', sizeof buffer);
  const std::string untouched(buffer, sizeof buffer);

  EXPECT_EQ(b_(kKey, buffer, sizeof buffer), kPeltoNotInitialised);  // before "a1"
  ASSERT_EQ(Init(kKey), kPeltoOk);
  EXPECT_EQ(b_(kOtherKey, buffer, sizeof buffer), kPeltoNotInitialised);
  EXPECT_EQ(b_("bad", buffer, sizeof buffer), kPeltoBadArgument);
  EXPECT_EQ(b_(nullptr, buffer, sizeof buffer), kPeltoBadArgument);
  EXPECT_EQ(b_(kKey, nullptr, sizeof buffer), kPeltoBadArgument);
  EXPECT_EQ(b_(kKey, buffer, 64), kPeltoBufferTooSmall);  // no room for the NUL
  // A negative size is refused as too small rather than read as a large unsigned one.
  EXPECT_EQ(b_(kKey, buffer, -1), kPeltoBufferTooSmall);
  EXPECT_EQ(std::string(buffer, sizeof buffer), untouched);

  // 65 bytes are enough: 64 hex characters and the NUL.
  ASSERT_EQ(b_(kKey, buffer, 65), kPeltoOk);
  EXPECT_STREQ(buffer, kKnownId);
}

}  // namespace
