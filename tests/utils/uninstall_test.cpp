/*
 * Checks that SetUninstallInfo writes the display icon, name, version, publisher and uninstall
 * command under the product's uninstall key in the machine hive of a fake registry. It also checks
 * that a denied write gives false and leaves no key. Values are read back through RegReadString
 * and, for byte counts, straight from the fake hive.
 */
#include "utils/uninstall.h"

#include <gtest/gtest.h>

#include "tests/support/fake_registry.h"
#include "utils/registry.h"

namespace {

namespace reg = platform::registry;

constexpr wchar_t kKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zerivivo";
// The same key in narrow form, the path form the fake hive takes.
constexpr char kKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zerivivo";

class UninstallTest : public testing::Test {
 protected:
  testsupport::FakeRegistry registry_;
};

TEST_F(UninstallTest, WritesTheFiveValues) {
  // Forty characters with a NUL inside, to show where writing stops.
  const std::wstring icon(L"/opt/Corvane/Zerivivo/Uninstall.exe\0junk", 40);
  ASSERT_TRUE(utils::SetUninstallInfo(L"Zerivivo", L"/opt/Corvane/Zerivivo/Uninstall.exe", icon, L"BriselPavoli",
                                      L"5.2.1.1000", L"Corvane"));
  const std::pair<const wchar_t*, const wchar_t*> values[] = {
      {L"DisplayIcon", L"/opt/Corvane/Zerivivo/Uninstall.exe"}, {L"DisplayName", L"BriselPavoli"},
      {L"DisplayVersion", L"5.2.1.1000"},                         {L"Publisher", L"Corvane"},
      {L"UninstallString", L"/opt/Corvane/Zerivivo/Uninstall.exe"},
  };
  for (const auto& [name, text] : values) {
    EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, kKey, name, L"(missing)"), text) << name;
  }
  // The icon is written up to its first NUL, not with the rest.
  reg::RawValue raw;
  ASSERT_EQ(registry_.machine().QueryValue(kKeyPath, "DisplayIcon", raw), reg::Status::kOk);
  // A string value is stored with its terminating NUL at two bytes per unit, so the 35-character
  // path takes (35 + 1) * 2 = 72 bytes.
  EXPECT_EQ(raw.data.size(), 2 * (std::wstring_view(L"/opt/Corvane/Zerivivo/Uninstall.exe").size() + 1));
}

TEST_F(UninstallTest, AKeyThatCannotBeWrittenGivesFalseAndNothing) {
  registry_.machine().DenyWrites(kKeyPath);
  EXPECT_FALSE(utils::SetUninstallInfo(L"Zerivivo", L"u", L"i", L"n", L"v", L"p"));
  // The key does not exist at all, so a failed call leaves no partly filled key.
  EXPECT_EQ(registry_.machine().OpenKey(kKeyPath, false), reg::Status::kNotFound);
}

}  // namespace
