#pragma once

// What the download-stage tests share: a scripted HTTPS service answering the client-update
// request and serving archives, a sandboxed download folder, a second process listening for the
// status words, and an engine whose install stage is a plain success.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"
#include "ipc/ipc_packet.h"
#include "segdl/result.h"
#include "src/global_config/global_config.h"
#include "src/impl/client_update_request.h"
#include "src/impl/install.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/fake_registry.h"
#include "tests/support/recording_notify.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"
#include "utils/client_paths.h"
#include "utils/md5.h"
#include "utils/text.h"

namespace installtest {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::Route;
using testsupport::TestHttpServer;

constexpr int kEndOfRun = 1;  // message id of the packet that closes a run's list of words

// The CA file is named before anything reads the process's settings; every environment record
// of the process is taken from one generated machine; the bus runs as an installer.
class DownloadEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    testsupport::SharedTestCaFile();
    ClientPaths::Instance().Init(L"Zerivivo");
    machine_ = std::make_unique<testsupport::CurrentFakeMachine>("download-machine");
    ipc::IpcManager::Instance().Init(ipc::ClientType::kInstaller);
  }
  void TearDown() override {
    machine_.reset();
  }

 private:
  std::unique_ptr<testsupport::CurrentFakeMachine> machine_;
};

inline std::string Md5Of(const std::string& bytes) {
  utils::MD5Context context;
  utils::MD5Init(context);
  utils::MD5Update(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint8_t digest[16];
  EXPECT_TRUE(utils::MD5Final(digest, context));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

inline std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7) % 251);
  return bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One archive the service lists and serves at "/a/<name>.7z".
struct Archive {
  std::string name;
  int type = kComponentProduct;
  std::string bytes;
};

// A steady clock that never moves: no throttled progress report ever falls due, so what a run
// tells and publishes does not depend on how long its transfers take.
class StillClock : public EngineClock {
 public:
  std::chrono::steady_clock::time_point SteadyNow() const override { return {}; }
};

// An engine whose install stage succeeds at once, with the hook before a download's start.
class TestInstall : public Install {
 public:
  using Install::before_download_start;
  using Install::Install;

 protected:
  int InstallStage() override {
    OnBeginInstall();
    OnInstalled();
    return 0;
  }
};

class DownloadFixture : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(testsupport::AskAll(peer_, {{"bus-listen L 20001 local", "ok"}}));
    Reset();
  }

  // A fresh service, empty folders and the default configuration of these tests.
  void Reset() {
    service_.reset();
    owned_server_ = std::make_unique<TestHttpServer>(testsupport::Scheme::kHttps);
    service_ = std::make_unique<testsupport::UseTestService>(*owned_server_);
    fs::remove_all(DbDir());
    fs::remove_all(DownloadDir());
    GlobalConfig& config = GlobalConfig::Instance();
    config.error_code = config.detail_code_0 = config.detail_code_1 = config.detail_code_2 = config.detail_code_3 = 0;
    config.error_message.Set("");
    config.error_message_1.Set("");
    config.app_id = "app.x";
    config.sdk_product = "";
    config.channel_id = 2000;
    config.engine_type = 1;
    config.client_type = -1;
    config.full_install = false;
    config.install_action = kDownloadOnly;
    config.show_install_tips = false;
    config.download_dir = DownloadDir();
  }

  static fs::path DbDir() { return fs::path(utils::WideToUtf8(ClientPaths::Instance().GetDbDir())); }
  static fs::path DownloadDir() { return testsupport::SandboxDir() / "downloads"; }

  static json ComponentJson(const TestHttpServer& server, const Archive& archive) {
    return {{"size", archive.bytes.size()}, {"type", archive.type},
            {"name", archive.name},         {"url", server.Url("/a/" + archive.name + ".7z")},
            {"md5", Md5Of(archive.bytes)},  {"version", "1.0"}};
  }
  static json AnswerFor(const json& components) {
    return {{"code", 0}, {"msg", "ok"}, {"data", {{"version", "5.0.0.1"}, {"exp_id", "x"}, {"components", components}}}};
  }
  // Lists `archives` in the service's answer and serves each one with ranges.
  void Serve(const std::vector<Archive>& archives) {
    json list = json::array();
    for (const Archive& archive : archives) {
      list.push_back(ComponentJson(server(), archive));
      server().SetRoute("/a/" + archive.name + ".7z", Route{.body = archive.bytes});
    }
    server().SetRoute(kClientUpdatePath, Route{.body = AnswerFor(list).dump()});
  }

  int64_t RequestsTo(const std::string& prefix) const {
    int64_t count = 0;
    for (const auto& request : owned_server_->Recorded()) count += request.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  static std::set<std::string> FilesLeft() {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DownloadDir(), error)) names.insert(entry.path().filename().string());
    return names;
  }

  // The words published since the last call, with repeats in a row shown once.
  std::vector<std::string> Words(bool collapse = true) {
    auto end = std::make_shared<ipc::IpcPacket>(ipc::ClientType::kZiravIzi, kEndOfRun, json("end"), false);
    EXPECT_TRUE(ipc::SendPacket(end, false));
    last_records_.clear();
    peer_.Send("bus-heard L " + std::to_string(kEndOfRun));
    const std::string count = peer_.Receive();
    std::vector<std::string> words;
    if (count == "timeout") {
      ADD_FAILURE() << "no end of run";
      return words;
    }
    for (int i = std::stoi(count); i > 0; --i) {
      const json packet = json::parse(peer_.Receive());
      last_records_.push_back(packet.at("data"));
      const std::string word = packet.at("data").at("status");
      if (!collapse || words.empty() || words.back() != word) words.push_back(word);
    }
    return words;
  }

  static std::vector<int> Stages(const std::vector<InstallStatus>& told) {
    std::vector<int> stages;
    for (const InstallStatus& status : told) {
      if (stages.empty() || stages.back() != status.stage) stages.push_back(status.stage);
    }
    return stages;
  }

  static std::vector<int32_t> Errors() {
    const GlobalConfig& config = GlobalConfig::Instance();
    return {config.error_code, config.detail_code_0, config.detail_code_1, config.detail_code_2};
  }

  testsupport::FakeRegistry registry_;
  httptest::MonitorRecorder monitor_;
  TestHttpServer& server() { return *owned_server_; }
  std::unique_ptr<TestHttpServer> owned_server_;
  std::unique_ptr<testsupport::UseTestService> service_;
  testsupport::BusPeer peer_;
  std::vector<json> last_records_;  // the records behind the last Words()
};

}  // namespace installtest
