#include "utils/registry_marks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry/memory_backend.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace reg = platform::registry;

reg::RawValue Qword(uint64_t value) {
  reg::RawValue raw{reg::REG_QWORD, {}};
  for (int i = 0; i < 8; ++i) raw.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return raw;
}

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// In-memory hives; marks and durations live in the user's.
class RegistryMarksTest : public testing::Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    reg::SetHiveForTesting(HKEY_LOCAL_MACHINE, std::make_shared<reg::MemoryBackend>());
    UseFreshUserHive();
  }
  void TearDown() override {
    reg::SetHiveForTesting(HKEY_LOCAL_MACHINE, nullptr);
    reg::SetHiveForTesting(HKEY_CURRENT_USER, nullptr);
  }

  void UseFreshUserHive() {
    user_ = std::make_shared<reg::MemoryBackend>();
    reg::SetHiveForTesting(HKEY_CURRENT_USER, user_);
  }

  static std::string Key(const char* subkey) {
    return WideToUtf8(ClientPaths::Instance().GetRegistryKey(0)) + "\\" + subkey;
  }
  void Put(const char* subkey, const std::wstring& name, const reg::RawValue& value) {
    ASSERT_EQ(user_->CreateKey(Key(subkey)), reg::Status::kOk);
    ASSERT_EQ(user_->SetValue(Key(subkey), WideToUtf8(name), value), reg::Status::kOk);
  }
  std::optional<reg::RawValue> Get(const char* subkey, const std::wstring& name) {
    reg::RawValue value;
    if (user_->QueryValue(Key(subkey), WideToUtf8(name), value) != reg::Status::kOk) return std::nullopt;
    return value;
  }

  std::shared_ptr<reg::MemoryBackend> user_;
};

TEST_F(RegistryMarksTest, AMarkIsSetOnlyByANonZeroQwordAndSetWritesTheQwordOne) {
  const struct {
    const char* what;
    std::optional<reg::RawValue> stored;
    bool set;
  } cases[] = {
      {"nothing", std::nullopt, false},
      {"QWORD 1", Qword(1), true},
      {"QWORD 2^40", Qword(1ull << 40), true},
      {"QWORD 0", Qword(0), false},
      {"DWORD 1", reg::RawValue{reg::REG_DWORD, {1, 0, 0, 0}}, false},
      {"REG_SZ \"1\"", reg::RawValue{reg::REG_SZ, {'1', 0, 0, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseFreshUserHive();
    if (c.stored) Put("Mark", kDesktopLinkMark, *c.stored);
    const RegistryMark mark(kDesktopLinkMark);
    EXPECT_EQ(mark.IsSet(), c.set);

    ASSERT_TRUE(mark.Set());
    EXPECT_TRUE(mark.IsSet());
    EXPECT_EQ(Get("Mark", kDesktopLinkMark)->data, Qword(1).data);
    EXPECT_EQ(Get("Mark", kDesktopLinkMark)->type, reg::REG_QWORD);
    EXPECT_FALSE(RegistryMark(kSdkInstallMark).IsSet());
  }
}

TEST_F(RegistryMarksTest, AMarkThatCannotBeWrittenStaysUnset) {
  user_->DenyWrites(Key("Mark"));
  const RegistryMark mark(kSdkInstallMark);
  EXPECT_FALSE(mark.Set());
  EXPECT_FALSE(mark.IsSet());
}

TEST_F(RegistryMarksTest, ANamedDurationKeepsItsStampInTheRegistry) {
  const std::wstring name = L"FetchOpenglInfozerivivo-installer";
  RegistryDuration duration(name);
  EXPECT_EQ(duration.StartTime(), 0u);

  const uint64_t before = NowMs();
  duration.Restart();
  const uint64_t after = NowMs();
  const uint64_t stamp = duration.StartTime();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(Get("Duration", name)->data, Qword(stamp).data);
  EXPECT_EQ(RegistryDuration(name).StartTime(), stamp);  // another object reads the same stamp

  Put("Duration", name, reg::RawValue{reg::REG_DWORD, {1, 0, 0, 0}});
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
  EXPECT_EQ(user_->EnumSubkey("", 0, subkey), reg::Status::kNotFound) << subkey;
}

}  // namespace
}  // namespace utils
