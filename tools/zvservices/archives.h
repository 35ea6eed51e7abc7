#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zvservices {

// One component archive as the client-update answer lists it.
struct ComponentArchive {
  std::string name;  // listed, and served as /archives/<name>.7z
  int type = 0;
  std::string version;
  std::filesystem::path path;
  uint64_t size = 0;
  std::string md5;  // of the archive's bytes, 32 hexadecimal digits
};

struct ArchiveOptions {
  std::filesystem::path zvdemo;  // the program every archive carries copies of
  int setup_exit = 0;            // every manifest's "exit_code"
  uint64_t payload_mib = 0;      // size of the Android-subsystem image; 0: none
};

// The client version the component list announces.
extern const char kClientVersion[];

// Packs the product (type 1), the virtualisation engine (2) and the Android subsystem (3) into
// <folder>/<name>.7z with the 7z tool, from fresh contents staged in <folder>/staging. Every
// archive holds, at its root, Setup.exe and zvdemo (copies of the zvdemo program) and
// zvdemo-manifest.json; the product also DuroviraZuraz.exe, Zerivivo.exe, DirizavuRerivare.exe,
// Uninstall.exe (zvdemo copies) and resources/icon/apk.ico; with a payload the Android
// subsystem also image/system.img. Throws std::runtime_error when a step fails.
std::vector<ComponentArchive> BuildArchives(const std::filesystem::path& folder, const ArchiveOptions& options);

}  // namespace zvservices
