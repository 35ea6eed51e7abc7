/*
 * Checks RegisterUrlProtocol against a fake registry. The scheme key under HKEY_CLASSES_ROOT gets
 * a class description, a URL Protocol value naming the launcher, an icon entry and an open command
 * that quotes the launcher and passes %1. Registering twice gives the same entries. With the
 * scheme key denied the call returns false, yet the command key below it is still written.
 */
#include <gtest/gtest.h>

#include "tests/support/fake_registry.h"
#include "utils/command_line.h"
#include "utils/registry.h"

namespace {

class UrlProtocolTest : public testing::Test {
 protected:
  testsupport::FakeRegistry registry_;
};

constexpr wchar_t kLauncher[] = L"/opt/Corvane/Zerivivo/DirizavuRerivare.exe";

void ExpectSixEntries() {
  struct Entry {
    std::wstring key, name, value;
  } entries[] = {
      {L"Zerivivo", L"", L"Zerivivo class"},
      {L"Zerivivo", L"URL Protocol", kLauncher},
      {L"Zerivivo\\DefaultIcon", L"", std::wstring(kLauncher) + L",1"},
      {L"Zerivivo\\shell\\open\\command", L"", L"\"" + std::wstring(kLauncher) + L"\" \"%1\""},
  };
  // The ,1 suffix on the icon entry picks an icon by index inside the launcher file.
  for (const Entry& e : entries) {
    EXPECT_EQ(utils::RegReadString(HKEY_CLASSES_ROOT, e.key, e.name, L"(missing)"), e.value) << e.key;
  }
  // The shell keys exist without values; HKEY_CLASSES_ROOT lies in the machine hive.
  EXPECT_EQ(utils::RegReadString(HKEY_CLASSES_ROOT, L"Zerivivo\\shell", L"", L"(none)"), L"(none)");
  // Reading the same class text through the machine-hive path shows where writes to
  // HKEY_CLASSES_ROOT land.
  EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Zerivivo", L"", L""), L"Zerivivo class");
}

TEST_F(UrlProtocolTest, RegistersTheSchemeAndCanRepeat) {
  // A second run over existing keys must still succeed and leave the same values.
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(utils::RegisterUrlProtocol(L"Zerivivo", L"Zerivivo class", kLauncher)) << run;
    ExpectSixEntries();
  }
}

TEST_F(UrlProtocolTest, TriesEveryWriteWhenTheSchemeKeyIsDenied) {
  registry_.machine().DenyWrites("SOFTWARE\\Classes\\Zerivivo");
  EXPECT_FALSE(utils::RegisterUrlProtocol(L"Zerivivo", L"Zerivivo class", kLauncher));
  // The denied key gets no default value, while the command key below it is written, so the call
  // attempts every write before returning false.
  EXPECT_EQ(utils::RegReadString(HKEY_CLASSES_ROOT, L"Zerivivo", L"", L"(missing)"), L"(missing)");
  EXPECT_EQ(utils::RegReadString(HKEY_CLASSES_ROOT, L"Zerivivo\\shell\\open\\command", L"", L""),
            L"\"" + std::wstring(kLauncher) + L"\" \"%1\"");
}

}  // namespace
