// Helper program for reporting tests that need a process of their own.
//   report_probe log on|off
//     Configures the SDK log (debug on or off), makes messages from two threads at the same
//     moment, and exits with the number of threads the process has while both run.
//   report_probe store <folder> <app key>
//     Opens the request store in that folder; exits 0 when it is usable, else 1.
//   report_probe record <folder> <app key>
//     Opens the request store in that folder and records one event; exits 0 when both work.
#include <dirent.h>

#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tolvex_sdk/src/report/report_log.h"
#include "tolvex_sdk/src/report/storage.h"
#include "tolvex_sdk/src/report/tolvex_config.h"
#include "tolvex_sdk/src/report/tolvex_request.h"
#include "tolvex_sdk/src/report/utils/log/log_stream.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"

namespace {

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// The main thread and a second one make their first messages at the same moment; the threads
// are counted while both still run (a thread that has just been joined may still be listed).
int Log(bool debug) {
  Tolvex::ConfigureSdkLog(debug);
  std::latch start(2);
  std::latch counted(1);
  auto body = [&start](const char* name) {
    start.arrive_and_wait();
    Tolvex::LogStream(Tolvex::kReportLogInfo, name) << "message from " << name << ", number " << uint64_t{7};
    Tolvex::ReportLog(Tolvex::kReportLogWarn, std::string("report log from ") + name);
  };
  std::latch logged(1);
  std::thread second([&] {
    body("Probe::Second");
    logged.count_down();
    counted.wait();
  });
  body("Probe::First");
  logged.wait();
  const int threads = ThreadCount();
  counted.count_down();
  second.join();
  return threads;
}

int Store(const std::string& folder, const std::string& app_key, bool record) {
  Tolvex::ConfigureSdkLog(false);  // no log file beside the program
  TolvexConfig config;
  config.app_key = app_key;
  Tolvex::SetSdkConfig(config);
  Tolvex::RequestStorage storage;
  if (!storage.Init(folder, config)) return 1;
  if (!record) return 0;
  int64_t id = 0;
  const auto request = std::make_shared<Tolvex::TolvexRequest>("probe_event", std::map<std::string, std::string>{{"k", "v"}});
  return storage.RecordRequest(request, false, &id) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "log") == 0) return Log(std::strcmp(argv[2], "on") == 0);
  if (argc == 4 && std::strcmp(argv[1], "store") == 0) return Store(argv[2], argv[3], false);
  if (argc == 4 && std::strcmp(argv[1], "record") == 0) return Store(argv[2], argv[3], true);
  return 64;
}
