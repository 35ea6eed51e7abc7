// zvdiag: the diagnosis bundle the way the installer makes it when the user asks for help: the
// diagnosis log, the event logs and the client's logs, packed into
// "ZerivivoDiagnosis-<tick>.7z" in the client's temporary folder, with the client's 7-Zip library
// or, where no install left one, the library the tool embeds.
//
//   zvdiag collect [FILE...]
//   zvdiag upload
//
// collect: FILEs (regular files under 50 MiB) are added under their own names; the archive is
// kept and its path printed last. Exit status 0 when the archive was written, 1 when not.
// upload: names a bundle as the feedback actions do, collects it and uploads it to the log-upload
// service (the gateway of ZERIVIVO_SERVICE_BASE, or as "api_debug_mode" chooses), then deletes
// the archive; the request's monitor event goes to standard error as "cgi_monitor <JSON>" (the
// tool runs no reporting) and the remote path is printed last. Exit status 0 when uploaded, 1
// when not. A failure is told on standard error with its cause.
// Exit status 2 for a wrong command line. The tool's log, "zvdiag.log" in the client's temporary
// folder, holds what the collection logs (such as a 7-Zip library file it could not use and why).
#include <fmt/format.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/feedback/diagnosis_collector.h"
#include "common/feedback/diagnosis_upload.h"
#include "src/impl/http/cgi_monitor.h"
#include "src/tool/feedback/diagnosis_upload_start.h"
#include "utils/client_paths.h"
#include "utils/logger.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  fmt::print(stderr, "usage: zvdiag collect [FILE...]\n       zvdiag upload\n");
  return 2;
}

int Collect(const std::vector<fs::path>& further_files) {
  const fs::path archive = diagnosis::LocalArchivePath(diagnosis::DiagnosisTickText());
  if (archive.empty()) {
    fmt::print(stderr, "zvdiag: no private temporary folder for the bundle\n");
    return 1;
  }
  std::string failure;
  if (!diagnosis::CollectDiagnosis(archive, further_files, nullptr, &failure)) {
    fmt::print(stderr, "zvdiag: the bundle {} could not be written: {}\n", archive.string(), failure);
    return 1;
  }
  fmt::print("{}\n", archive.string());
  return 0;
}

int Upload() {
  const DiagnosisBundle bundle = NameDiagnosisBundle(std::chrono::system_clock::now());
  if (bundle.archive.empty()) {
    fmt::print(stderr, "zvdiag: no private temporary folder for the bundle\n");
    return 1;
  }
  http::SetMonitorSink([](const std::string& event, const http::CgiMonitor::Params& params) {
    // Answers may hold bytes that are not UTF-8; they are shown replaced.
    fmt::print(stderr, "{} {}\n", event,
               nlohmann::json(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  // DiagnosisThread's two steps, each failure told with its cause.
  std::string failure;
  bool uploaded = false;
  if (!diagnosis::CollectDiagnosis(bundle.archive, {}, nullptr, &failure)) {
    fmt::print(stderr, "zvdiag: the bundle {} could not be written: {}\n", bundle.archive.string(), failure);
  } else if (!(uploaded = diagnosis::Upload(bundle.remote_path, bundle.archive))) {
    fmt::print(stderr, "zvdiag: the upload of {} failed\n", bundle.archive.string());
  }
  fmt::print("{}\n", bundle.remote_path);
  return uploaded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command != "collect" && !(command == "upload" && argc == 2)) return Usage();

  ClientPaths::Instance().Init(L"Zerivivo");
  Logger::Instance().Open("zvdiag");
  const int status = command == "collect" ? Collect(std::vector<fs::path>(argv + 2, argv + argc)) : Upload();
  Logger::Instance().Close();
  return status;
}
