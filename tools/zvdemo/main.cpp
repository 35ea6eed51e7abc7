// zvdemo: the client's own programs as the demo archives carry them. It acts by the file name it
// is started under:
//   Setup.exe                       the component's setup program (demo_setup.h)
//   DuroviraZuraz.exe               the store client: records its start and reports the states
//                                   of an app it is asked to install (demo_store.h)
//   Zerivivo.exe, DirizavuRerivare.exe, Uninstall.exe
//                                   records its start in starts.jsonl (start_record.h)
// Under any other name it prints its usage and exits with 2.
#include <fmt/format.h>

#include <array>
#include <clocale>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zvdemo/demo_setup.h"
#include "tools/zvdemo/demo_store.h"
#include "tools/zvdemo/start_record.h"

namespace {

constexpr std::string_view kSetupName = "Setup.exe";
constexpr std::string_view kStoreName = "DuroviraZuraz.exe";
constexpr std::array<std::string_view, 3> kRecordedNames = {"Zerivivo.exe", "DirizavuRerivare.exe", "Uninstall.exe"};

constexpr const char* kUsage =
    "usage: copy or link zvdemo under one of these names and start it so:\n"
    "  Setup.exe --install 1 --no-create-desktop-link 1 [--no-create-service \"\"] --no-create-start-menu-link 1\n"
    "      installs the component described by zvdemo-manifest.json beside it\n"
    "  DuroviraZuraz.exe | Zerivivo.exe | DirizavuRerivare.exe | Uninstall.exe [ARG...]\n"
    "      appends its arguments to <ZERIVIVO_ROOT>/var/log/zvdemo/starts.jsonl\n"
    "  DuroviraZuraz.exe --pseudo-protocol zerivivo://app/installAndNoticeDownloader?...&pkgname=APP...\n"
    "      (or zerivivo://app/callAppAutoAdaptiveEnv?...) also reports APP's install states to the\n"
    "      installer over the message bus and to var/log/zvdemo/app_states.jsonl\n";

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  if (name == kSetupName) return zvdemo::RunSetup(args);
  if (name == kStoreName) return zvdemo::RunStore(args);
  for (std::string_view recorded : kRecordedNames) {
    if (name == recorded) return zvdemo::RecordStart(name, args);
  }
  fmt::print(stderr, "{}", kUsage);
  return zvdemo::kExitUsage;
}
