// zvdiag: the diagnosis bundle the way the installer makes it when the user asks for help: the
// diagnosis log, the event logs and the client's logs, packed into
// "ZerivivoDiagnosis-<tick>.7z" in the client's temporary folder.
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
// when not.
// Exit status 2 for a wrong command line.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/feedback/diagnosis_collector.h"
#include "src/impl/http/cgi_monitor.h"
#include "src/tool/feedback/diagnosis_upload_start.h"
#include "tools/sevenzip_copy/sevenzip_copy.h"
#include "utils/client_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kNoLibrary[] =
    "no usable 7-Zip library \"7za.dll\" in the product folder or the install-resources folder, or packing failed";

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
  const SevenZipCopy embedded_library;
  if (embedded_library.path().empty()) fmt::print(stderr, "zvdiag: {}\n", embedded_library.error());
  if (!diagnosis::CollectDiagnosis(archive, further_files, embedded_library.path())) {
    fmt::print(stderr, "zvdiag: the bundle {} could not be written (no usable 7-Zip library, or packing failed)\n",
               archive.string());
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
  static std::atomic<bool> sent{false};
  http::SetMonitorSink([](const std::string& event, const http::CgiMonitor::Params& params) {
    sent = true;
    // Answers may hold bytes that are not UTF-8; they are shown replaced.
    fmt::print(stderr, "{} {}\n", event,
               nlohmann::json(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  const std::atomic<bool> never_stopped{false};
  const bool uploaded = DiagnosisThread(bundle, never_stopped);
  if (!uploaded && sent) fmt::print(stderr, "zvdiag: the upload of {} failed\n", bundle.archive.string());
  if (!uploaded && !sent) {
    fmt::print(stderr, "zvdiag: the bundle {} could not be written ({})\n", bundle.archive.string(), kNoLibrary);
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
  if (command == "collect") return Collect(std::vector<fs::path>(argv + 2, argv + argc));
  return Upload();
}
