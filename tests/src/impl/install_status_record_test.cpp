// The install-status record: its JSON form and how the engine fills it; a stopped bus still
// stores the row.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ipc/ipc_manager.h"
#include "src/impl/install_state_record.h"
#include "utils/client_paths.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path StatesFile() { return fs::path(utils::WideToUtf8(ClientPaths::Instance().GetDbDir())) / "install_states.db"; }

std::map<std::string, std::string> StoredRows() {
  std::map<std::string, std::string> rows;
  SQLite::Database db(StatesFile().string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT package_name,install_state FROM install_states");
  while (query.executeStep()) rows[query.getColumn(0).getString()] = query.getColumn(1).getString();
  return rows;
}

class InstallStatusRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    // Each test starts without the database file, so the rows read back come from that test alone.
    fs::remove_all(StatesFile().parent_path());
    // The bus stays stopped in this process: nothing is sent, the rows are still stored.
    ASSERT_TRUE(ipc::IpcManager::Instance().stopped());
  }
};

TEST_F(InstallStatusRecordTest, PercentText) {
  // An exact zero of either sign gives an empty text; any other value is printed with six decimals
  // of the float it holds, which is why 33.3f reads 33.299999 and 1e30f prints every digit of its
  // nearest float.
  const std::pair<float, std::string> cases[] = {
      {0.0f, ""}, {-0.0f, ""}, {100.0f, "100.000000"}, {33.3f, "33.299999"}, {0.5f, "0.500000"}, {1e30f, "1000000015047466219876688855040.000000"},
  };
  for (const auto& [percent, text] : cases) EXPECT_EQ(PercentText(percent), text) << percent;
  // For a NaN only the presence of "nan" is checked, not the exact text.
  EXPECT_NE(PercentText(std::numeric_limits<float>::quiet_NaN()).find("nan"), std::string::npos);
}

TEST_F(InstallStatusRecordTest, EnginesRecordHasTwelveSortedKeysAndIsStoredWithoutABus) {
  // Status, download-only flag, product, app id, percent, then the completed and total lengths;
  // they land in status, source, pkgname, percent, completedLength and totalLength below.
  NotifyInstallStatus("active", false, "prod", "app.1", 33.3f, "1200", "3600");
  const std::map<std::string, std::string> rows = StoredRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->first, "app.1");
  // The stored text lists its keys in sorted order; the six keys not taken from the arguments hold
  // the values shown for this call.
  EXPECT_EQ(rows.begin()->second,
            R"({"actualPkgname":"","completedLength":"1200","downloadSpeed":"","engineProgress":false,"gameType":0,)"
            R"("installing_market":true,"notify_source":2,"percent":"33.299999","pkgname":"app.1","source":"prod",)"
            R"("status":"active","totalLength":"3600"})");
}

TEST_F(InstallStatusRecordTest, PackageNameAndSourceByRun) {
  struct Case {
    bool download_only;
    std::string product, app_id, pkgname;
  };
  // With download_only set, the package name is built from the product and the app id is not used;
  // otherwise it is the app id, and an empty app id gives a row keyed by the empty string.
  const Case cases[] = {
      {true, "abc", "app.1", "com.ziravizi.install.abc"},
      {false, "abc", "app.2", "app.2"},
      {false, "", "app.3", "app.3"},
      {false, "xyz", "", ""},
  };
  for (const Case& c : cases) {
    // Cleared per case so each call leaves exactly one row.
    fs::remove_all(StatesFile().parent_path());
    NotifyInstallStatus("INIT", c.download_only, c.product, c.app_id, 0.0f, "", "");
    const std::map<std::string, std::string> rows = StoredRows();
    ASSERT_EQ(rows.size(), 1u) << c.pkgname;
    EXPECT_EQ(rows.begin()->first, c.pkgname);
    const json record = json::parse(rows.begin()->second);
    EXPECT_EQ(record.size(), 12u);
    EXPECT_EQ(record.at("pkgname"), c.pkgname);
    EXPECT_EQ(record.at("source"), c.product) << "written even when empty";
    // A percent of 0.0f is stored as an empty text, as PercentText gives.
    EXPECT_EQ(record.at("percent"), "");
    EXPECT_FALSE(record.contains("engine_name"));
    EXPECT_FALSE(record.contains("code"));
  }
}

TEST_F(InstallStatusRecordTest, OptionalFieldsOnlyWhenSetAndTheLaterRecordReplacesTheRow) {
  InstallStateRecord record;
  record.pkgname = "p";
  record.status = "one";
  // With the optional fields unset only eight keys are written; setting engine_name and code adds
  // them.
  EXPECT_EQ(json(record).size(), 8u);
  record.engine_name = "e";
  record.code = 3;
  EXPECT_EQ(json(record).at("engine_name"), "e");
  EXPECT_EQ(json(record).at("code"), 3);

  PublishInstallState(record);
  record.status = "two";
  // Same package name, so the second publish replaces the row rather than adding one.
  PublishInstallState(record);
  const std::map<std::string, std::string> rows = StoredRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::parse(rows.at("p")).at("status"), "two");
}

}  // namespace
