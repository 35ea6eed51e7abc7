// zvdiag: collects a diagnosis bundle the way the installer does when the user asks for help,
// without uploading it: the diagnosis log, the event logs and the client's logs, packed into
// "ZerivivoDiagnosis-<tick>.7z" in the client's temporary folder. When neither 7-Zip library file
// of the client is there (no client installed), the library this program embeds packs it,
// written out for the run into a private temporary folder and removed after.
//
//   zvdiag collect [FILE...]
//
// FILEs (regular files under 50 MiB) are added under their own names. The archive's path is
// printed last. Exit status 0 when the archive was written, 1 when not, 2 for a wrong command
// line.
#include <fmt/format.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/feedback/diagnosis_collector.h"
#include "tools/sevenzip_copy/sevenzip_copy.h"
#include "utils/client_paths.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2 || std::strcmp(argv[1], "collect") != 0) {
    fmt::print(stderr, "usage: zvdiag collect [FILE...]\n");
    return 2;
  }
  const std::vector<fs::path> further_files(argv + 2, argv + argc);

  ClientPaths::Instance().Init(L"Zerivivo");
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
