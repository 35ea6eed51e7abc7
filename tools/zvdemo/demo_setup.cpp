/*
 * Carries out one component install for the demo setup program. RunSetup checks the command line
 * against a fixed option set, finds the manifest beside its own executable through /proc/self/exe,
 * and either exits with the manifest's failure code or copies the listed files under the
 * registry's install path. After the copies it prepares the starts folder, writes the component's
 * Version under the key for its type and may then block on standard input. Each step prints its
 * own error and returns kExitFailed, and a failed copy leaves earlier copies in place.
 */
#include "tools/zvdemo/demo_setup.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <system_error>

#include "tools/zvdemo/relative_path.h"
#include "tools/zvdemo/start_record.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace zvdemo {
namespace {

constexpr char kManifestName[] = "zvdemo-manifest.json";
// Manifests above 1 MiB (1048576 bytes) are refused before parsing.
constexpr size_t kManifestLimit = 1 << 20;
constexpr char kHoldVariable[] = "ZVDEMO_SETUP_HOLD";

struct Copy {
  fs::path file;  // inside the component folder
  fs::path to;    // folder beneath the install folder
};

struct Manifest {
  std::string component;
  int type = 0;
  std::string version;
  int exit_code = 0;
  std::vector<Copy> copies;
};

// The installer's setup options, as name -> value; "no-create-service" may be left out.
bool AcceptedOptions(const std::vector<std::string>& args) {
  // Options come as name/value pairs, so an odd count is refused; a repeated name fails the
  // emplace and is refused too.
  if (args.size() % 2 != 0) return false;
  std::map<std::string, std::string> options;
  for (size_t i = 0; i < args.size(); i += 2) {
    if (!args[i].starts_with("--") || !options.emplace(args[i].substr(2), args[i + 1]).second) return false;
  }
  // no-create-service is the one optional option and must carry an empty value; it is dropped so
  // the rest can be compared as a whole.
  if (const auto service = options.find("no-create-service"); service != options.end()) {
    if (!service->second.empty()) return false;
    options.erase(service);
  }
  const std::map<std::string, std::string> required = {
      {"install", "1"}, {"no-create-desktop-link", "1"}, {"no-create-start-menu-link", "1"}};
  // Map equality demands exactly these three names, each with value "1", in any order; any extra
  // option fails.
  return options == required;
}

std::optional<Manifest> ReadManifest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A stream failure and oversized text both give the same read error.
  if (!in || text.str().size() > kManifestLimit) {
    fmt::print(stderr, "zvdemo: cannot read {}\n", file.string());
    return std::nullopt;
  }
  try {
    const nlohmann::json json = nlohmann::json::parse(text.str());
    Manifest manifest;
    manifest.component = json.at("component").get<std::string>();
    manifest.type = json.at("type").get<int>();
    manifest.version = json.at("version").get<std::string>();
    manifest.exit_code = json.at("exit_code").get<int>();
    for (const nlohmann::json& copy : json.at("copies")) {
      // Each path must stay inside its folder as InsidePath judges; one escaping entry refuses the
      // whole manifest.
      const std::optional<fs::path> from = InsidePath(copy.at("file").get<std::string>());
      const std::optional<fs::path> to = InsidePath(copy.at("to").get<std::string>());
      if (!from || !to) {
        fmt::print(stderr, "zvdemo: {}: a copy leaves its folder: {}\n", file.string(), copy.dump());
        return std::nullopt;
      }
      manifest.copies.push_back({*from, *to});
    }
    return manifest;
  } catch (const nlohmann::json::exception& e) {
    fmt::print(stderr, "zvdemo: {}: {}\n", file.string(), e.what());
    return std::nullopt;
  }
}

// Copies under a temporary name and renames it into place, so a program that is running under
// the target name keeps its old file and a half-written copy is never seen.
bool CopyInto(const fs::path& source, const fs::path& folder) {
  std::error_code ec;
  // symlink_status does not follow links, so a symlink source is refused even when it points to a
  // regular file.
  if (!fs::is_regular_file(fs::symlink_status(source, ec))) {
    fmt::print(stderr, "zvdemo: {} is not a regular file\n", source.string());
    return false;
  }
  fs::create_directories(folder, ec);
  const fs::path target = folder / source.filename();
  // The partial file sits in the target folder, so the rename stays within one directory: for
  // app.bin it is .app.bin.zvdemo-part.
  const fs::path partial = folder / ("." + source.filename().string() + ".zvdemo-part");
  // Each step runs only while ec is clear, so the first error skips the rest and is reported once.
  if (!ec) fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(partial, target, ec);
  if (ec) {
    fmt::print(stderr, "zvdemo: cannot copy {} to {}: {}\n", source.string(), target.string(), ec.message());
    // The leftover partial file is removed on failure; ec is reused here after its message was
    // printed.
    fs::remove(partial, ec);
    return false;
  }
  return true;
}

// A setup that has done its work but not yet ended, for tests that stop the installer then.
void HoldWhenAsked(const std::string& component) {
  const char* held = std::getenv(kHoldVariable);
  if (held == nullptr || component != held) return;
  fmt::print("zvdemo: {} setup holds until its input ends\n", component);
  std::fflush(stdout);
  char buffer[256];
  ssize_t n = 0;
  // Reads and discards input until end of file or a non-interrupt error, retrying reads cut short
  // by signals.
  while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
  }
}

}  // namespace

int RunSetup(const std::vector<std::string>& args) {
  if (!AcceptedOptions(args)) {
    fmt::print(stderr,
               "usage: Setup.exe --install 1 --no-create-desktop-link 1 [--no-create-service \"\"] "
               "--no-create-start-menu-link 1\n");
    return kExitUsage;
  }
  std::error_code ec;
  // /proc/self/exe names the executable file itself, so the manifest and the copy sources are
  // taken from that file's folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fmt::print(stderr, "zvdemo: cannot find its own file: {}\n", ec.message());
    return kExitFailed;
  }
  const std::optional<Manifest> manifest = ReadManifest(self.parent_path() / kManifestName);
  if (!manifest) return kExitFailed;
  // A non-zero exit code ends the run before any file or registry change.
  if (manifest->exit_code != 0) {
    fmt::print(stderr, "zvdemo: {} fails with {} as its manifest says\n", manifest->component, manifest->exit_code);
    return manifest->exit_code;
  }

  ClientPaths& paths = ClientPaths::Instance();
  paths.Init(L"Zerivivo");
  const fs::path install_path =
      utils::WideToUtf8(utils::RegReadString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath", L""));
  // A missing value reads as the empty default, which is not absolute, so it fails here like a
  // relative path.
  if (!install_path.is_absolute()) {
    fmt::print(stderr, "zvdemo: no absolute \"InstallPath\" under HKLM\\{}\n", utils::WideToUtf8(paths.client_key()));
    return kExitFailed;
  }
  for (const Copy& copy : manifest->copies) {
    if (!CopyInto(self.parent_path() / copy.file, install_path / copy.to)) return kExitFailed;
  }
  // The starts folder is prepared after the copies and before Version is written.
  if (!PrepareStartsFolder()) return kExitFailed;

  const std::wstring key = paths.GetRegistryKey(manifest->type);
  // An empty key means no registry key is known for this type.
  if (key.empty() ||
      !utils::RegWriteString(HKEY_LOCAL_MACHINE, key, L"Version", utils::Utf8ToWide(manifest->version))) {
    fmt::print(stderr, "zvdemo: cannot write \"Version\" of component type {}\n", manifest->type);
    return kExitFailed;
  }
  fmt::print("zvdemo: {} {} installed\n", manifest->component, manifest->version);
  // The hold comes after Version is written, so a test sees the finished install while the process
  // still runs.
  HoldWhenAsked(manifest->component);
  return 0;
}

}  // namespace zvdemo
