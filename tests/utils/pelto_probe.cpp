// Helper program of the device-id tests: runs GetPeltoDeviceId in a process of its own, from a
// copy of this program placed in a test folder (the folder where it looks for libpelto.so).
//   pelto_probe <out file> <action>...
// Actions, in order:
//   get          one call; appends "<id>" (empty when none) as a line to the out file
//   race:N       N threads released together each make one call; one line per result
//   copy:<file>  copies <file> to libpelto.so beside this program
// Exit code 0, or 2 when an action cannot be done.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "utils/client_paths.h"
#include "utils/pelto_sdk.h"
#include "utils/processes.h"
#include "utils/text.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ClientPaths::Instance().Init(L"Zerivivo");
  std::ofstream out(argv[1], std::ios::app);

  for (int i = 2; i < argc; ++i) {
    const std::string action = argv[i];
    if (action == "get") {
      out << GetPeltoDeviceId() << std::endl;
    } else if (action.rfind("race:", 0) == 0) {
      const int count = std::stoi(action.substr(5));
      std::vector<std::string> ids(count);
      std::latch start(count);
      std::vector<std::thread> threads;
      for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          ids[t] = GetPeltoDeviceId();
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (const std::string& id : ids) out << id << std::endl;
    } else if (action.rfind("copy:", 0) == 0) {
      const fs::path target = fs::path(utils::WideToUtf8(utils::GetModuleDirectory())) / "libpelto.so";
      std::error_code ec;
      fs::copy_file(action.substr(5), target, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        std::cerr << "pelto_probe: " << ec.message() << "\n";
        return 2;
      }
    } else {
      std::cerr << "pelto_probe: unknown action " << action << "\n";
      return 2;
    }
  }
  return out ? 0 : 2;
}
