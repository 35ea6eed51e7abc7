/*
 * Checks RegistryMark and RegistryDuration against in-memory hives from FakeRegistry. A mark is a
 * value under the Mark subkey of the client's key and counts as set only when it holds a nonzero
 * QWORD; Set writes QWORD 1 and reports failure when the write is refused. A named duration stores
 * its start as milliseconds since the epoch under the Duration subkey and rereads it on every
 * StartTime. An empty name keeps the stamp in memory and writes nothing.
 */
#include "utils/registry_marks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/fake_registry.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace reg = platform::registry;
using testsupport::DwordValue;
using testsupport::FakeRegistry;
using testsupport::QwordValue;
using testsupport::SzValue;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// In-memory hives; marks and durations live in the user's.
class RegistryMarksTest : public testing::Test {
 protected:
  void SetUp() override { ClientPaths::Instance().Init(L"Zerivivo"); }

  // Builds the same path the classes use: the key GetRegistryKey(0) returns, a backslash, then
  // Mark or Duration.
  static std::string Key(const char* subkey) {
    return WideToUtf8(ClientPaths::Instance().GetRegistryKey(0)) + "\\" + subkey;
  }
  void Put(const char* subkey, const std::wstring& name, const reg::RawValue& value) {
    FakeRegistry::Put(registry_.user(), Key(subkey), WideToUtf8(name), value);
  }
  std::optional<reg::RawValue> Get(const char* subkey, const std::wstring& name) {
    reg::RawValue value;
    // Any status other than kOk, including a missing value, gives nullopt.
    if (registry_.user().QueryValue(Key(subkey), WideToUtf8(name), value) != reg::Status::kOk) return std::nullopt;
    return value;
  }

  FakeRegistry registry_;
};

TEST_F(RegistryMarksTest, AMarkIsSetOnlyByANonZeroQwordAndSetWritesTheQwordOne) {
  const struct {
    const char* what;
    std::optional<reg::RawValue> stored;
    bool set;
  } cases[] = {
      {"nothing", std::nullopt, false},
      {"QWORD 1", QwordValue(1), true},
      {"QWORD 2^40", QwordValue(1ull << 40), true},
      {"QWORD 0", QwordValue(0), false},
      {"DWORD 1", DwordValue(1), false},
      {"REG_SZ \"1\"", SzValue(u"1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh user hive per case, so the previous case's Set does not leak into IsSet.
    registry_.ReplaceUser();
    if (c.stored) Put("Mark", kDesktopLinkMark, *c.stored);
    const RegistryMark mark(kDesktopLinkMark);
    EXPECT_EQ(mark.IsSet(), c.set);

    ASSERT_TRUE(mark.Set());
    EXPECT_TRUE(mark.IsSet());
    // Whatever was stored before, Set replaces it with an eight-byte QWORD 1.
    EXPECT_EQ(Get("Mark", kDesktopLinkMark)->data, QwordValue(1).data);
    EXPECT_EQ(Get("Mark", kDesktopLinkMark)->type, reg::REG_QWORD);
    // Each mark is its own value: setting the desktop-link mark leaves the SDK-install mark unset.
    EXPECT_FALSE(RegistryMark(kSdkInstallMark).IsSet());
  }
}

TEST_F(RegistryMarksTest, AMarkThatCannotBeWrittenStaysUnset) {
  registry_.user().DenyWrites(Key("Mark"));
  const RegistryMark mark(kSdkInstallMark);
  EXPECT_FALSE(mark.Set());
  EXPECT_FALSE(mark.IsSet());
}

TEST_F(RegistryMarksTest, ANamedDurationKeepsItsStampInTheRegistry) {
  const std::wstring name = L"FetchOpenglInfozerivivo-installer";
  RegistryDuration duration(name);
  // Nothing stored reads as 0.
  EXPECT_EQ(duration.StartTime(), 0u);

  const uint64_t before = NowMs();
  duration.Restart();
  const uint64_t after = NowMs();
  const uint64_t stamp = duration.StartTime();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(Get("Duration", name)->data, QwordValue(stamp).data);
  EXPECT_EQ(RegistryDuration(name).StartTime(), stamp);  // another object reads the same stamp

  Put("Duration", name, DwordValue(1));
  // StartTime rereads the registry each time: a DWORD there reads as 0, not the stamp held before.
  EXPECT_EQ(duration.StartTime(), 0u);
}

TEST_F(RegistryMarksTest, AnUnnamedDurationIsAnInMemoryTimer) {
  RegistryDuration timer(L"");
  EXPECT_EQ(timer.StartTime(), 0u);
  const uint64_t before = NowMs();
  timer.Restart();
  const uint64_t after = NowMs();
  EXPECT_GE(timer.StartTime(), before);
  EXPECT_LE(timer.StartTime(), after);

  std::string subkey;
  // Enumerating the hive root finds no subkey, so the unnamed timer wrote nothing.
  EXPECT_EQ(registry_.user().EnumSubkey("", 0, subkey), reg::Status::kNotFound) << subkey;
}

}  // namespace
}  // namespace utils
