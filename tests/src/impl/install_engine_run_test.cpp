// Whole runs of an engine: what the front-end is told, the status words a second process gets on
// the SDK client type's channel in both namespaces, the install-status database row and Run's
// result, per install action, for failures and for a user stop.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"
#include "ipc/ipc_packet.h"
#include "src/global_config/global_config.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/fake_engine.h"
#include "tests/support/fake_registry.h"
#include "tests/support/recording_notify.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::FakeEngine;

constexpr int kEndOfRun = 1;  // message id of the packet that closes a run's list

// The install-status database under the client's database folder. Removing that folder gives each
// run a start without rows.
fs::path StatesFile() { return fs::path(utils::WideToUtf8(ClientPaths::Instance().GetDbDir())) / "install_states.db"; }

// package name -> stored record
std::map<std::string, json> StoredRows() {
  // No database file means no rows, as after a run that published nothing.
  std::map<std::string, json> rows;
  if (!fs::exists(StatesFile())) return rows;
  SQLite::Database db(StatesFile().string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT package_name,install_state FROM install_states");
  while (query.executeStep()) rows[query.getColumn(0).getString()] = json::parse(query.getColumn(1).getString());
  return rows;
}

// Builds an expected status from the stage and, when the stage has them, the component type,
// percent and total.
InstallStatus Told(int stage, std::optional<ComponentType> type = std::nullopt, std::optional<double> percent = std::nullopt,
                   std::optional<uint64_t> total = std::nullopt) {
  return InstallStatus{stage, type, percent, total};
}

// Two components in fixed order, product then Android image. The cases expect progress to reach 50
// then 100 over them, with an install total of 2.
std::vector<data::Component> TwoComponents() {
  data::Component product;
  product.type = kComponentProduct;
  product.name = "product";
  product.size = 1000;
  data::Component image;
  image.type = kComponentAndroidImage;
  image.name = "image";
  image.size = 3000;
  return {product, image};
}

// One whole run: the action, an optional failure for the fake engine and an optional stop step,
// with the expected result, told statuses and bus words.
struct RunCase {
  std::string name;
  int install_action = kDownloadAndInstall;
  std::optional<FakeEngine::Failure> failure;
  std::optional<size_t> stop_before;  // the user stops while this step runs
  int result = 0;
  std::vector<InstallStatus> told;
  std::vector<std::string> words;
};

class InstallEngineRunTest : public testing::Test {
 protected:
  // The bus is set up once for the suite, as the installer client type.
  static void SetUpTestSuite() {
    ClientPaths::Instance().Init(L"Zerivivo");
    ipc::IpcManager::Instance().Init(ipc::ClientType::kInstaller);
  }

  void SetUp() override {
    fs::remove_all(StatesFile().parent_path());
    // Before each test, the peer listens for 20001 in both namespaces, collecting into slots G and
    // L.
    ASSERT_TRUE(testsupport::AskAll(peer_, {{"bus-listen G 20001 global", "ok"}, {"bus-listen L 20001 local", "ok"}}));
    GlobalConfig& config = GlobalConfig::Instance();
    config.error_code = 0;
    config.app_id = "app.x";
    config.sdk_product = "abc";
    config.show_install_tips = false;
  }

  // The packets the peer got in one namespace, up to the end-of-run packet.
  std::vector<json> Heard(const std::string& slot) {
    // The peer replies with a count, or "timeout" when no end-of-run packet arrived. That many
    // packets follow, each parsed in turn.
    peer_.Send("bus-heard " + slot + " " + std::to_string(kEndOfRun));
    const std::string count = peer_.Receive();
    EXPECT_NE(count, "timeout");
    std::vector<json> packets;
    if (count == "timeout") return packets;
    for (int i = std::stoi(count); i > 0; --i) packets.push_back(json::parse(peer_.Receive()));
    return packets;
  }

  static void SendEndOfRun() {
    // The end packet is sent once with each namespace flag, so both slots see their list closed.
    auto end = std::make_shared<ipc::IpcPacket>(ipc::ClientType::kZiravIzi, kEndOfRun, json("end"), false);
    ASSERT_TRUE(ipc::SendPacket(end, true));
    ASSERT_TRUE(ipc::SendPacket(end, false));
  }

  testsupport::FakeRegistry registry_;
  testsupport::BusPeer peer_;
};

TEST_F(InstallEngineRunTest, EachRunTellsPublishesAndStoresItsStages) {
  // Failures return the code they set: the cases expect 2, 7 and 3. A failure without a code
  // returns 5, and a user stop returns 102 after telling stage 101.
  const std::vector<RunCase> cases = {
      {"download and install", kDownloadAndInstall, {}, {}, 0,
       {Told(1), Told(3, kComponentProduct, 50.0), Told(3, kComponentAndroidImage, 100.0), Told(5),
        Told(6, kComponentProduct, 50.0, 2), Told(6, kComponentAndroidImage, 100.0, 2), Told(7), Told(8)},
       {"INIT", "active", "active", "complete", "BeginInstall", "Installing", "Installing", "Installed"}},
      {"download only", kDownloadOnly, {}, {}, 0,
       {Told(1), Told(3, kComponentProduct, 50.0), Told(3, kComponentAndroidImage, 100.0), Told(8)},
       {"INIT", "active", "active", "complete"}},
      {"install only", kInstallOnly, {}, {}, 0,
       {Told(1), Told(5), Told(6, kComponentProduct, 50.0, 2), Told(6, kComponentAndroidImage, 100.0, 2), Told(7),
        Told(8)},
       {"BeginInstall", "Installing", "Installing", "Installed"}},
      {"unknown action", 7, {}, {}, 0, {Told(1), Told(8)}, {}},
      {"download fails", kDownloadAndInstall, FakeEngine::Failure{1, kDownloadFailed, "download fail"}, {}, 2,
       {Told(1), Told(100)},
       {"INIT", "error"}},
      {"download-only run fails", kDownloadOnly, FakeEngine::Failure{2, kMd5Mismatch, "md5 fail"}, {}, 7,
       {Told(1), Told(3, kComponentProduct, 50.0), Told(100)},
       {"INIT", "active", "error"}},
      {"install fails", kDownloadAndInstall, FakeEngine::Failure{5, kSetupFailed, "setup fail"}, {}, 3,
       {Told(1), Told(3, kComponentProduct, 50.0), Told(3, kComponentAndroidImage, 100.0), Told(5), Told(100)},
       {"INIT", "active", "active", "complete", "BeginInstall", "InstallError"}},
      {"failure without a code", kInstallOnly, FakeEngine::Failure{1, 0, "no component list"}, {}, 5,
       {Told(1), Told(5), Told(100)},
       {"BeginInstall", "InstallError"}},
      {"failure without a code before install", kDownloadAndInstall, FakeEngine::Failure{0, 0, "no list"}, {}, 5,
       {Told(1), Told(100)},
       {"error"}},
      {"user stop while downloading", kDownloadAndInstall, {}, 2, 102,
       {Told(1), Told(3, kComponentProduct, 50.0), Told(3, kComponentAndroidImage, 100.0), Told(101)},
       {"INIT", "active", "active", "removed"}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StatesFile().parent_path());
    GlobalConfig& config = GlobalConfig::Instance();
    config.error_code = 0;
    config.install_action = c.install_action;
    // Marks the client key in both hives, so the end of the loop can tell whether the run deleted
    // it.
    utils::RegWriteString(HKEY_LOCAL_MACHINE, ClientPaths::Instance().GetRegistryKey(0), L"Mark", L"1");
    utils::RegWriteString(HKEY_CURRENT_USER, ClientPaths::Instance().GetRegistryKey(0), L"Mark", L"1");

    auto front_end = std::make_shared<testsupport::RecordingNotify>();
    FakeEngine engine(front_end, TwoComponents());
    engine.failure = c.failure;
    if (c.stop_before) {
      // The hook runs before each step and stops the engine at step stop_before, as a user would
      // mid-run.
      engine.before_step = [&engine, at = *c.stop_before](size_t step) {
        if (step == at) engine.Stop();
      };
    }
    EXPECT_EQ(engine.Run(), c.result);
    // The result is also left in GlobalConfig's error_code.
    EXPECT_EQ(config.error_code, c.result);
    EXPECT_TRUE(engine.IsFinished());
    // Closes the peer's lists so Heard can return them.
    SendEndOfRun();

    EXPECT_EQ(front_end->statuses(), c.told);
    // The download's init and complete stages go only to the bus as words, never to the front-end.
    for (const InstallStatus& told : front_end->statuses()) {
      EXPECT_NE(told.stage, kDownloadInit);
      EXPECT_NE(told.stage, kDownloadComplete);
    }

    const std::vector<json> global = Heard("G");
    const std::vector<json> local = Heard("L");
    ASSERT_EQ(global.size(), c.words.size());
    ASSERT_EQ(local.size(), c.words.size());
    std::set<std::string> unique_ids;
    for (size_t i = 0; i < c.words.size(); ++i) {
      // Each word goes to both namespaces as message 80001 to 20001, with the word in data.status.
      // Its two copies share one unique id that no other word has.
      for (const json* packet : {&global[i], &local[i]}) {
        EXPECT_EQ(packet->at("msg_id"), 80001);
        EXPECT_EQ(packet->at("to"), 20001);
        EXPECT_EQ(packet->at("data").at("status"), c.words[i]);
      }
      EXPECT_EQ(global[i].at("unique_id"), local[i].at("unique_id"));
      unique_ids.insert(global[i].at("unique_id").get<std::string>());
    }
    EXPECT_EQ(unique_ids.size(), c.words.size()) << "each word has a unique id of its own";

    // A download-only run stores its row under a package name built from the SDK product "abc";
    // other actions use the app id.
    const std::string pkgname = c.install_action == kDownloadOnly ? "com.ziravizi.install.abc" : "app.x";
    const std::map<std::string, json> rows = StoredRows();
    if (c.words.empty()) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      ASSERT_EQ(rows.begin()->first, pkgname);
      // The stored row equals the data of the last word published. The unknown action publishes
      // nothing and stores no row.
      EXPECT_EQ(rows.begin()->second, global.back().at("data"));
      EXPECT_EQ(rows.begin()->second.at("status"), c.words.back());
    }

    // A failed run deletes the client key under both hives; a good one keeps it.
    const bool failed = c.result != 0;
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      EXPECT_EQ(utils::RegReadString(hive, ClientPaths::Instance().GetRegistryKey(0), L"Mark", L"gone"),
                failed ? L"gone" : L"1");
    }
  }
}

// A report that comes after the end (the progress task after a failure) changes nothing.
TEST_F(InstallEngineRunTest, AFinalStageIsNeverLeft) {
  GlobalConfig::Instance().install_action = kDownloadAndInstall;
  auto front_end = std::make_shared<testsupport::RecordingNotify>();
  FakeEngine engine(front_end, TwoComponents());
  // The run is driven by hand: start, download init, then a failure with kDownloadFailed set.
  engine.OnStart();
  engine.DownloadInit();
  GlobalConfig::Instance().error_code = kDownloadFailed;
  EXPECT_EQ(engine.BadExit("download fail"), kDownloadFailed);
  // Every call after BadExit is ignored: the stage stays kError, and nothing more is told or
  // published.
  engine.DownloadProgress(60.0f, kComponentProduct);
  engine.DownloadComplete();
  engine.OnBeginInstall();
  engine.OnInstalling(0, kComponentProduct);
  engine.OnInstalled();
  engine.Finish();
  // A second BadExit returns the same code rather than starting a new failure.
  EXPECT_EQ(engine.BadExit("again"), kDownloadFailed);
  SendEndOfRun();

  EXPECT_EQ(engine.stage(), kError);
  EXPECT_TRUE(engine.IsFinished());
  EXPECT_EQ(front_end->statuses(), (std::vector<InstallStatus>{Told(1), Told(100)}));
  std::vector<std::string> words;
  for (const json& packet : Heard("G")) words.push_back(packet.at("data").at("status"));
  EXPECT_EQ(words, (std::vector<std::string>{"INIT", "error"}));
  // The local namespace hears the same two words.
  EXPECT_EQ(Heard("L").size(), 2u);
}

// A client key the store refuses to delete (itself or a sub-key) stays, and the failure path says
// so with the reason; the other hive's key is deleted without a word.
TEST_F(InstallEngineRunTest, AClientKeyThatCannotBeDeletedIsLoggedWithTheReason) {
  const std::wstring client_key = ClientPaths::Instance().GetRegistryKey(0);
  const std::string key_text = utils::WideToUtf8(client_key);
  struct Case {
    const char* label;
    std::string denied;  // the machine hive's key whose writes are refused
  };
  // One case denies writes to the machine hive's client key itself, the other to a sub-key under
  // it. Either way, the machine key must stay.
  for (const Case& c : {Case{"the key itself", key_text}, Case{"a sub-key", key_text + "\\Settings\\DuroviraZuraz"}}) {
    SCOPED_TRACE(c.label);
    // Fresh fake hives for each case, so the first case's denial and values do not carry over.
    registry_.ReplaceMachine();
    registry_.ReplaceUser();
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      ASSERT_TRUE(utils::RegWriteString(hive, client_key, L"InstallSource", L"test"));
      ASSERT_TRUE(utils::RegWriteQword(hive, client_key + L"\\Settings\\DuroviraZuraz", L"ZerivivoAutoStartSwitch", 1));
    }
    registry_.machine().DenyWrites(c.denied);
    // An error code is set so BadExit has a code to return.
    GlobalConfig::Instance().error_code = kDownloadFailed;
    FakeEngine engine(std::make_shared<testsupport::RecordingNotify>(), TwoComponents());
    testsupport::LogCapture log(std::string("client-key-") + (c.denied == key_text ? "key" : "sub-key"));

    EXPECT_EQ(engine.BadExit("download fail"), kDownloadFailed);

    const std::string text = log.Text();
    // Only the machine key is logged, with the store's reason. The user hive's key is deleted
    // without a log line.
    EXPECT_NE(text.find("]: client key HKEY_LOCAL_MACHINE\\" + key_text + " not deleted: access denied\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("HKEY_CURRENT_USER"), std::string::npos) << text;
    EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, client_key, L"InstallSource", L"gone"), L"test");
    EXPECT_EQ(utils::RegReadString(HKEY_CURRENT_USER, client_key, L"InstallSource", L"gone"), L"gone");
  }
}

// The front-end has gone before the run: nothing is told, the words are still published.
TEST_F(InstallEngineRunTest, AGoneFrontEndIsNotToldAndPublishingGoesOn) {
  GlobalConfig::Instance().install_action = kInstallOnly;
  auto front_end = std::make_shared<testsupport::RecordingNotify>();
  FakeEngine engine(front_end, TwoComponents());
  // Drops the only strong reference, so the engine's weak pointer finds no front-end.
  front_end.reset();
  EXPECT_EQ(engine.Run(), 0);
  SendEndOfRun();
  // The four install-only words are still published in both namespaces, and the row is stored.
  EXPECT_EQ(Heard("G").size(), 4u);
  EXPECT_EQ(Heard("L").size(), 4u);
  EXPECT_EQ(StoredRows().at("app.x").at("status"), "Installed");
}

}  // namespace
