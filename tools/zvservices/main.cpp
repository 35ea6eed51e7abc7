// zvservices: local stand-ins of the maker's services, so that the installer can run end to end
// on one machine. Everything listens on 127.0.0.1 only.
//
//   zvservices [--state-dir DIR] [--port N] [--report-port N] [--zvdemo PATH]
//              [--ca-cert PEM --ca-key PEM] [--setup-exit N] [--bad-md5]
//              [--offer-update FILE] [--payload-mib N] [--rate-limit N[K|M]]
//              [--product-name NAME] [--hold NAME:OFFSET]
//
// At start it
// 1. makes a CA (or loads the one given) and a server certificate for 127.0.0.1 and localhost,
//    and a 1024-bit RSA key pair for the reporting service;
// 2. builds the component archives with the 7z tool into DIR/archives: "zerivivo" (type 1, the
//    product), "vmengine" (type 2) and "android" (type 3). Each holds at its root Setup.exe and
//    zvdemo (copies of the --zvdemo program; default: zvdemo beside zvservices) and
//    zvdemo-manifest.json:
//      {"component": <name>, "type": <type>, "version": <version>,
//       "exit_code": <--setup-exit, 0 by default>,
//       "copies": [{"file": <path in the archive>, "to": <folder relative to the install path>}]}
//    The product also holds DuroviraZuraz.exe, Zerivivo.exe (copied to "Application/<version>"),
//    DirizavuRerivare.exe and Uninstall.exe (copied to "Application"), all zvdemo copies, and
//    resources/icon/apk.ico. --payload-mib N adds image/system.img (N MiB, half random, half
//    repeated text) to "android". --product-name NAME lists the product under that name
//    (its archive at /archives/NAME.7z; the file in DIR/archives keeps its own name);
// 3. serves over HTTPS, each POST checking its method, headers and JSON members (else 400 with
//    the reason in "msg"):
//      POST /v3/pczuq_client_update               the component list (--bad-md5: digests of other
//                                                 bytes)
//      POST /se_drm/pczuq_get_downloader_policy   "SUCCESS"; need_update 1 with --offer-update
//      POST /pc_zuq_client/pczuq_get_app_detail   the asked package's name and icons
//      POST /pczuqopen/pczuq_recall               the feedback group
//      POST /upload/callback_log?remote_path=P    keeps the "file" part as DIR/uploads/P (P
//                                                 relative, no "." or ".." components, no "\" or
//                                                 NUL; bodies up to 64 MiB)
//      GET/HEAD /archives/<name>.7z, /offer/<file>, /icons/app.png, /icons/downloader.png,
//               /carousel/1.png .. /carousel/3.png, /feedback/join   (single ranges; each
//               connection paced at --rate-limit bytes per second; with --hold NAME:OFFSET the
//               answers for NAME's archive send its bytes before OFFSET, then wait for SIGUSR1)
//    and the reporting service over TCP (each decoded event appended to DIR/events.jsonl);
// 4. writes DIR/ca.pem, DIR/report_pubkey.pem and the env file DIR/services.env, four KEY=VALUE
//    lines that a shell can read with `set -a; . DIR/services.env`:
//      ZERIVIVO_SERVICE_BASE=https://127.0.0.1:<https port>
//      ZERIVIVO_CA_FILE=<DIR>/ca.pem
//      ZERIVIVO_REPORT_ADDR=127.0.0.1:<report port>
//      ZERIVIVO_REPORT_PUBKEY=<DIR>/report_pubkey.pem
//    (DIR is made absolute and may hold only letters, digits and "/._+-", so no value needs
//    quoting);
// 5. prints "ready <DIR>/services.env" on standard output.
// Every HTTPS request is appended to DIR/requests.jsonl (method, path, target, headers, status,
// body or multipart parts, and the reason of a refusal). SIGUSR1 lets held answers go on.
// SIGTERM or SIGINT stops the services; the exit status is then 0; 1 when it cannot start, 2 on
// bad usage.
#include <signal.h>
#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/standin/certificate_authority.h"
#include "tools/standin/report_key.h"
#include "tools/zvservices/archives.h"
#include "tools/zvservices/https_services.h"
#include "tools/zvservices/json_lines.h"
#include "tools/zvservices/options.h"
#include "tools/zvservices/report_service.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartFailed = 1;
constexpr int kUsageError = 2;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), {}};
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The state folder: the one given (created when missing), else a fresh one.
fs::path StateFolder(const fs::path& given) {
  if (!given.empty()) {
    fs::create_directories(given);
    return fs::canonical(given);
  }
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zvservices-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder from " + pattern);
  return fs::canonical(pattern);
}

bool IsPlainPath(const std::string& path) {
  return path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") ==
         std::string::npos;
}

fs::path OwnFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

int Run(const zvservices::Options& options) {
  const fs::path state = StateFolder(options.state_dir);
  if (!IsPlainPath(state.string())) {
    std::cerr << "zvservices: the state folder's path must hold only letters, digits and \"/._+-\": " << state
              << "\n";
    return kUsageError;
  }
  const fs::path zvdemo = options.zvdemo.empty() ? OwnFolder() / "zvdemo" : fs::absolute(options.zvdemo);
  const fs::path offer = options.offer_update.empty() ? fs::path() : fs::absolute(options.offer_update);
  if (!offer.empty() && !fs::is_regular_file(offer)) {
    std::cerr << "zvservices: the offered installer is not a file: " << offer << "\n";
    return kUsageError;
  }

  const standin::CertificateAuthority ca =
      options.ca_cert.empty()
          ? standin::CertificateAuthority("Zerivivo Local Services CA")
          : standin::CertificateAuthority::FromPem(ReadFile(options.ca_cert), ReadFile(options.ca_key));
  const standin::ReportKeyPair report_key;
  std::vector<zvservices::ComponentArchive> archives =
      zvservices::BuildArchives(state / "archives", {zvdemo, options.setup_exit, options.payload_mib});
  for (zvservices::ComponentArchive& archive : archives) {
    if (archive.type == 1 && !options.product_name.empty()) archive.name = options.product_name;
  }

  fs::create_directories(state / "uploads");
  zvservices::JsonLines requests(state / "requests.jsonl");
  zvservices::JsonLines events(state / "events.jsonl");
  zvservices::HttpsServices https(
      ca,
      {options.https_port, archives, options.bad_md5, offer, options.rate_limit, state / "uploads",
       options.hold_archive, options.hold_from},
      requests);
  zvservices::ReportService reporting(report_key, events);
  https.Start();
  const uint16_t report_port = reporting.Start(options.report_port);

  ca.WriteCertFile(state / "ca.pem");
  WriteFile(state / "report_pubkey.pem", report_key.public_pem());
  const fs::path env_file = state / "services.env";
  WriteFile(env_file, "ZERIVIVO_SERVICE_BASE=" + https.BaseUrl() + "\n" +
                          "ZERIVIVO_CA_FILE=" + (state / "ca.pem").string() + "\n" +
                          "ZERIVIVO_REPORT_ADDR=127.0.0.1:" + std::to_string(report_port) + "\n" +
                          "ZERIVIVO_REPORT_PUBKEY=" + (state / "report_pubkey.pem").string() + "\n");
  std::cout << "ready " << env_file.string() << std::endl;

  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGTERM);
  sigaddset(&awaited, SIGINT);
  sigaddset(&awaited, SIGUSR1);
  for (;;) {
    int signal_number = 0;
    if (sigwait(&awaited, &signal_number) != 0) continue;
    if (signal_number != SIGUSR1) break;
    https.Release();
  }
  https.Stop();
  reporting.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread inherits it: the stop and release signals
  // reach only sigwait, and a client that closes early costs a write an EPIPE instead of the
  // process.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  bool help = false;
  std::string error;
  const auto options = zvservices::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), help, error);
  if (help) {
    std::cout << zvservices::kUsage;
    return 0;
  }
  if (!options) {
    std::cerr << "zvservices: " << error << "\n" << zvservices::kUsage;
    return kUsageError;
  }
  try {
    return Run(*options);
  } catch (const std::exception& e) {
    std::cerr << "zvservices: " << e.what() << "\n";
    return kStartFailed;
  }
}
