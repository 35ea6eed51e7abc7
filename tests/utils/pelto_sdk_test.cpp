#include "utils/pelto_sdk.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Lines ReadLines(const fs::path& file) {
  std::ifstream in(file);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsDeviceId(const std::string& id) {
  return id.size() == 64 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(PeltoJsonTest, EscapeRewritesOnlyTextsThatNeedIt) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"plain ü 日本 \x7f", "plain ü 日本 \x7f"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // nothing to escape: kept whole
      {"line\nfeed", "line\\nfeed"},
      {"\b\t\n\f\r\"\\", "\\b\\t\\n\\f\\r\\\"\\\\"},
      {"\x01-\x1f-\x1b", "\\u0001-\\u001F-\\u001B"},
      {"tab\t\xc3\xbc", "tab\\t\xc3\xbc"},                      // bytes of 0x80 and above stay
      {std::string("a\n\0b\n", 5), "a\\n"},                      // rebuilt up to the first NUL
  };
  for (const auto& c : cases) EXPECT_EQ(PeltoSdk::JsonEscape(c.text), c.escaped) << c.text;
}

TEST(PeltoJsonTest, MapToJsonWritesAnObjectInKeyOrder) {
  EXPECT_EQ(PeltoSdk::MapToJson({}), "{}");
  EXPECT_EQ(PeltoSdk::MapToJson({{"k", "line\nfeed"}}), R"({"k":"line\nfeed"})");
  EXPECT_EQ(PeltoSdk::MapToJson({{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})");
  EXPECT_EQ(PeltoSdk::MapToJson({{"say \"x\"", "\\"}}), R"({"say \"x\"":"\\"})");
}

// Each case runs the probe program (tests/utils/pelto_probe.cpp) from a copy in a test folder of
// its own, so every run is a fresh process with the library loaded (or not) from that folder. The
// library there is the test module, which logs its loads and calls to calls.log.
class PeltoDeviceIdTest : public testing::Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    // The tests of one process share the sandbox's registry: start without a stored id.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      ASSERT_TRUE(utils::RegDeleteTree(root, ClientPaths::Instance().client_key()));
    }
    fs::copy_file(ZV_PELTO_PROBE, probe_);
  }

  void InstallLibrary() { fs::copy_file(ZV_PELTO_TEST_MODULE_FILE, library_); }

  // Runs the probe with `actions`; the lines it wrote.
  Lines RunProbe(const Lines& actions, std::vector<std::pair<std::string, std::string>> environment = {}) {
    environment.emplace_back("ZV_PELTO_CALL_LOG", calls_.string());
    Lines args = {out_.string()};
    args.insert(args.end(), actions.begin(), actions.end());
    platform::process::StartOptions options;
    options.environment = std::move(environment);
    const platform::process::StartResult started = platform::process::Start(probe_.string(), args, options);
    EXPECT_EQ(started.error, 0);
    if (started.error != 0) return {};
    const std::optional<int> status = started.child.WaitFor(std::chrono::minutes(2));
    if (!status) started.child.Signal(SIGKILL);
    EXPECT_EQ(status, 0);
    Lines lines = ReadLines(out_);
    fs::remove(out_);
    return lines;
  }

  Lines Calls() const { return ReadLines(calls_); }

  static std::wstring StoredId(HKEY root) {
    return utils::RegReadString(root, ClientPaths::Instance().client_key(), L"Pel36", L"");
  }

  const fs::path dir_ = testsupport::MakeTestDir("pelto");
  const fs::path probe_ = dir_ / "pelto_probe";
  const fs::path library_ = dir_ / "libpelto.so";
  const fs::path out_ = dir_ / "out.txt";
  const fs::path calls_ = dir_ / "calls.log";
};

TEST_F(PeltoDeviceIdTest, AStoredIdIsReturnedAndTheLibraryIsNeverLoaded) {
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"Pel36", L"stored-id"));
  InstallLibrary();

  EXPECT_EQ(RunProbe({"get", "race:4"}), Lines(5, "stored-id"));
  EXPECT_EQ(Calls(), Lines());
}

TEST_F(PeltoDeviceIdTest, AMissingLibraryGivesNoIdStoresNothingAndIsTriedAgain) {
  EXPECT_EQ(RunProbe({"get"}), Lines{""});
  EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE), L"");
  EXPECT_EQ(StoredId(HKEY_CURRENT_USER), L"");

  // The library appears between two calls of one process: the second call loads it.
  const Lines ids = RunProbe({"get", "copy:" ZV_PELTO_TEST_MODULE_FILE, "get"});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], "");
  EXPECT_TRUE(IsDeviceId(ids[1])) << ids[1];
  EXPECT_EQ(Calls(), (Lines{"load", "a1", "b"}));
  EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE), utils::Utf8ToWide(ids[1]));
  EXPECT_EQ(StoredId(HKEY_CURRENT_USER), utils::Utf8ToWide(ids[1]));

  // Later runs take the stored id without loading the library.
  EXPECT_EQ(RunProbe({"get"}), Lines{ids[1]});
  EXPECT_EQ(Calls(), (Lines{"load", "a1", "b"}));
}

TEST_F(PeltoDeviceIdTest, ARefusedInitialisationIsTriedAgainOnTheNextCall) {
  InstallLibrary();
  const Lines ids = RunProbe({"get", "get"}, {{"ZV_PELTO_A1_FAILURES", "2"}});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], "");
  EXPECT_TRUE(IsDeviceId(ids[1])) << ids[1];
  // The first call tries the program's folder and the executable's folder, here the same one:
  // the library is loaded once and refuses twice.
  EXPECT_EQ(Calls(), (Lines{"load", "a1", "a1", "a1", "b"}));
  EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE), utils::Utf8ToWide(ids[1]));
}

TEST_F(PeltoDeviceIdTest, ConcurrentCallersInitialiseTheLibraryOnce) {
  InstallLibrary();
  const Lines ids = RunProbe({"race:8"});
  ASSERT_EQ(ids.size(), 8u);
  EXPECT_TRUE(IsDeviceId(ids[0])) << ids[0];
  EXPECT_EQ(ids, Lines(8, ids[0]));
  EXPECT_EQ(Calls(), (Lines{"load", "a1", "b"}));
  EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE), utils::Utf8ToWide(ids[0]));
}

TEST_F(PeltoDeviceIdTest, ALibraryFileThatOthersCouldReplaceIsNotLoaded) {
  const struct {
    const char* what;
    bool (*plant)(const fs::path& file);  // false when it cannot be done here
  } cases[] = {
      {"writable by others", [](const fs::path& file) { return ::chmod(file.c_str(), 0757) == 0; }},
      {"writable by the group", [](const fs::path& file) { return ::chmod(file.c_str(), 0775) == 0; }},
      {"owned by another user", [](const fs::path& file) { return ::chown(file.c_str(), 65534, 65534) == 0; }},
      {"a FIFO", [](const fs::path& file) { return fs::remove(file) && ::mkfifo(file.c_str(), 0600) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(library_);
    InstallLibrary();
    if (!c.plant(library_)) {
      EXPECT_NE(::geteuid(), 0u) << "only giving a file away may need root";
      continue;
    }
    EXPECT_EQ(RunProbe({"get"}), Lines{""});
    EXPECT_EQ(Calls(), Lines());
    EXPECT_EQ(StoredId(HKEY_LOCAL_MACHINE), L"");
  }
}

}  // namespace
