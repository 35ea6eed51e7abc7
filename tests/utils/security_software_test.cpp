#include "utils/security_software.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/fake_registry.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/security_center.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeRegistry;

constexpr wchar_t kValue[] = L"SecuritySoftwareType";

class FakeSecurityCenter : public SecurityCenter {
 public:
  bool ListAntivirusProducts(std::vector<std::wstring>& display_names) override {
    ++queries;
    if (!products) return false;
    display_names.insert(display_names.end(), products->begin(), products->end());
    return true;
  }
  std::optional<std::vector<std::wstring>> products;  // empty: the query fails
  std::atomic<int> queries{0};
};

// In-memory hives and a fake Security Center.
class SecuritySoftwareTest : public testing::Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    SetSecurityCenterForTesting(center_);
  }
  void TearDown() override { SetSecurityCenterForTesting(nullptr); }

  static std::wstring Key() { return ClientPaths::Instance().GetRegistryKey(0); }
  static std::optional<uint64_t> Stored() { return RegReadQword(HKEY_LOCAL_MACHINE, Key(), kValue); }

  FakeRegistry registry_;
  const std::shared_ptr<FakeSecurityCenter> center_ = std::make_shared<FakeSecurityCenter>();
};

TEST_F(SecuritySoftwareTest, ClassCountsEachKnownProductOnce) {
  const struct {
    std::vector<std::wstring> products;
    uint64_t type;
  } cases[] = {
      {{}, 0},
      {{L"Windows Defender"}, 0},
      {{L"360 Total Security", L"360杀毒"}, 10},
      {{L"金山毒霸", L"火绒安全软件"}, 10100},
      {{L"瑞星杀毒软件", L"金山毒霸", L"Sorvik Security", L"360安全卫士", L"火绒安全"}, 11111},
      // The first row in table order that a display name contains decides for that product.
      {{L"Sorvik 360"}, 1},
      {{L"Sorvik 360", L"360 Total Security"}, 11},
      {{L"瑞星 360 火绒"}, 1000},
      {{L"sorvik security"}, 0},  // names compare with case
  };
  for (const auto& c : cases) {
    center_->products = c.products;
    UpdateSecuritySoftwareType();
    EXPECT_EQ(Stored(), c.type) << testing::PrintToString(c.products);
  }
}

TEST_F(SecuritySoftwareTest, AFailedQueryStoresNothing) {
  center_->products.reset();
  UpdateSecuritySoftwareType();
  EXPECT_EQ(Stored(), std::nullopt);

  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, Key(), kValue, 10100));
  UpdateSecuritySoftwareType();
  EXPECT_EQ(Stored(), 10100u);
  EXPECT_EQ(center_->queries, 2);
}

TEST_F(SecuritySoftwareTest, TheSystemSourceReportsNoProducts) {
  SetSecurityCenterForTesting(nullptr);
  std::vector<std::wstring> products;
  EXPECT_TRUE(QueryAntivirusProducts(products));
  EXPECT_TRUE(products.empty());
  UpdateSecuritySoftwareType();
  EXPECT_EQ(Stored(), 0u);
}

// The only test of this program that reads the class: the first stored class read stays for
// the life of the process.
TEST_F(SecuritySoftwareTest, OutsideTheStoreClientTheStoredClassIsOnlyReadAndThenKept) {
  EXPECT_EQ(GetSecuritySoftwareType(), 0);
  EXPECT_EQ(GetSecuritySoftwareType(), 0);
  // A value of another type counts as missing and is not kept either.
  ASSERT_NO_FATAL_FAILURE(
      FakeRegistry::Put(registry_.machine(), WideToUtf8(Key()), "SecuritySoftwareType", testsupport::DwordValue(100)));
  EXPECT_EQ(GetSecuritySoftwareType(), 0);

  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, Key(), kValue, 10100));
  EXPECT_EQ(GetSecuritySoftwareType(), 10100);
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, Key(), kValue, 1));
  EXPECT_EQ(GetSecuritySoftwareType(), 10100);

  // This program is not the store client: nothing asked the Security Center.
  EXPECT_EQ(center_->queries, 0);
}

TEST(SecuritySoftwareStoreClientTest, TheStoreClientComputesTheClassOnOneThread) {
  // The name decides, ASCII case ignored.
  const fs::path dir = testsupport::MakeTestDir("store-client");
  const fs::path probe = dir / "duroviraZURAZ-probe";
  const fs::path out = dir / "out.txt";
  fs::copy_file(ZV_SECURITY_PROBE, probe);

  const platform::process::StartResult started = platform::process::Start(probe.string(), {out.string()});
  ASSERT_EQ(started.error, 0);
  const std::optional<int> status = started.child.WaitFor(std::chrono::minutes(2));
  if (!status) started.child.Signal(SIGKILL);
  ASSERT_EQ(status, 0);

  // Two reads while the update waits in its query, then the written class; one query.
  std::ifstream in(out);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "0 0 110 1");
}

}  // namespace
}  // namespace utils
