// zv_engine: runs one install engine the way the installer does, for end-to-end tests.
//
//   zv_engine CONFIG_FILE WORK_FOLDER [installer options...]
//
// CONFIG_FILE holds the install configuration (JSON, as appended to the installer); the options
// are the installer's own ("--install-action 1", "--sdk-product x", ...), applied after it. The
// install folder is WORK_FOLDER/install, the data folder WORK_FOLDER/data and the download folder
// its "Component" folder unless "--download-directory" names another. The bus runs as client
// type 10011 for a download-only run (install action 1), else 10008; the 7-Zip library is
// embedded as resource 103 of type "CUSTOM". The log is "zv_engine.log" in the maker's
// temporary folder.
//
// Standard output: one JSON line per status the engine tells its front-end,
// {"stage": N, "type": N, "percent": X, "total": N} (the last three only when given), then one
// line {"result": {"code", "detail_code_0".."detail_code_3", "error_message", "error_message_1",
// "error_message_2", "current_component"}}. The exit code is Run's result; 64 for a bad command
// line or configuration file.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"
#include "src/global_config/global_config.h"
#include "src/impl/install.h"
#include "utils/client_paths.h"
#include "utils/logger.h"

namespace {

constexpr int kUsageError = 64;

// The front-end: prints what the engine tells it and obeys control requests from the bus.
class PrintingFrontEnd : public IInstallNotify {
 public:
  PrintingFrontEnd() { InitIpc(); }

  void SetEngine(InstallImpl* engine) {
    std::lock_guard lock(mutex_);
    engine_ = engine;
  }

  void OnInstallStatus(const InstallStatus& status) override {
    nlohmann::json line = {{"stage", status.stage}};
    if (status.type) line["type"] = static_cast<int>(*status.type);
    if (status.percent) line["percent"] = *status.percent;
    if (status.total) line["total"] = *status.total;
    Print(line);
  }
  void OnAppStatus(const InstallerAppInstallState&) override {}
  void HandleInstallStatus(const InstallStatus&) override {}
  void HandleAppStatus(const InstallerAppInstallState&) override {}
  void OnUserInstallCtrl(const InstallCtrl& ctrl) override {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) return;
    if (ctrl.code == kResume) engine_->Resume();
    if (ctrl.code == kPause) engine_->Pause();
    if (ctrl.code == kStop) engine_->Stop();
  }

  void Print(const nlohmann::json& line) {
    std::lock_guard lock(print_mutex_);
    std::cout << line.dump() << std::endl;
  }

 private:
  std::mutex mutex_;
  InstallImpl* engine_ = nullptr;
  std::mutex print_mutex_;
};

nlohmann::json Result(int code) {
  const GlobalConfig& config = GlobalConfig::Instance();
  return {{"result",
           {{"code", code},
            {"detail_code_0", config.detail_code_0},
            {"detail_code_1", config.detail_code_1},
            {"detail_code_2", config.detail_code_2},
            {"detail_code_3", config.detail_code_3},
            {"error_message", config.error_message.Get()},
            {"error_message_1", config.error_message_1.Get()},
            {"error_message_2", config.error_message_2.Get()},
            {"current_component", config.current_component.Get()}}}};
}

}  // namespace

int main() {
  // A peer that closed its connection costs a write an EPIPE, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  GlobalConfig& config = GlobalConfig::Instance();
  const std::vector<std::string>& positional = config.parser.rest();
  if (positional.size() != 2) {
    std::cerr << "usage: zv_engine CONFIG_FILE WORK_FOLDER [installer options...]\n";
    return kUsageError;
  }
  std::ifstream file(positional[0]);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  try {
    InstallConfig install_config;
    from_json(nlohmann::json::parse(text), install_config);
    config.ApplyInstallConfig(install_config);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "zv_engine: bad configuration file " << positional[0] << ": " << e.what() << "\n";
    return kUsageError;
  }
  config.install_source = config.from_source = text;

  ClientPaths::Instance().Init(L"Zerivivo");
  Logger::Instance().Open("zv_engine");
  const std::filesystem::path work = positional[1];
  config.install_dir = work / "install";
  config.data_dir = work / "data";
  config.download_dir = config.data_dir / "Component";
  config.ParseCmd();

  ipc::IpcManager::Instance().Init(config.install_action == kDownloadOnly ? ipc::ClientType::kInstallerDownloader
                                                                          : ipc::ClientType::kInstaller);
  auto front_end = std::make_shared<PrintingFrontEnd>();
  front_end->SetIpcTarget(front_end);
  int code = 0;
  {
    Install engine(front_end);
    front_end->SetEngine(&engine);
    code = engine.Run();
    front_end->SetEngine(nullptr);
  }
  front_end->Print(Result(code));
  ipc::IpcManager::Instance().Stop();
  Logger::Instance().Close();
  return code;
}
