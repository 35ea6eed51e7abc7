// The registry stand-in's reads and writes through the utils functions, on a machine hive of a
// fresh ZERIVIVO_ROOT under the temporary folder: REG_SZ and REG_QWORD values written and read,
// a value that is missing, and the same reads while another process (this program, started with
// --writer) writes to the same key without pause. Prints the median and 99th percentile of each.
//
//   zv_registry_bench [READS [WRITES]]
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/spawn.h"
#include "utils/registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// All values live under this one key of the machine hive, so the writer's counter shares the key
// with the values read while it writes.
constexpr wchar_t kKey[] = L"SOFTWARE\\Corvane\\Zerivivo";
constexpr wchar_t kVersionName[] = L"Version";
constexpr wchar_t kChannelName[] = L"ChannelId";
constexpr wchar_t kCounterName[] = L"WriterCounter";
// The REG_SZ value left in place after the write phase; read_string checks every read against it.
constexpr wchar_t kVersion[] = L"3.1.2.4567";
constexpr std::chrono::seconds kWriterStartBound{30};

struct Figures {
  double median_us = 0;
  double p99_us = 0;
};

// Times each call of operation, given its index, in microseconds. A percentile is the element at
// fraction times the count, clamped to the last: of 20,000 samples the median is element 10,000
// and p99 element 19,800; of one sample both are element 0.
Figures Measure(int count, const std::function<void(int)>& operation) {
  std::vector<double> samples;
  samples.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto before = Clock::now();
    operation(i);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double fraction) {
    return samples[std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())))];
  };
  return {at(0.5), at(0.99)};
}

void Print(const char* what, int count, const Figures& figures) {
  fmt::print("{:<44}{:>8} x  median {:>8.1f} us  p99 {:>8.1f} us\n", what, count, figures.median_us, figures.p99_us);
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The writing process: counts up in the key until it is stopped.
int Writer() {
  // Starts at 1 and never stops by itself; only the SIGTERM from Run ends it.
  for (uint64_t n = 1;; ++n) utils::RegWriteQword(HKEY_LOCAL_MACHINE, kKey, kCounterName, n);
}

int Run(int reads, int writes) {
  // Each write changes the value: SQLite leaves a row that is written unchanged alone.
  Print("write REG_SZ", writes, Measure(writes, [](int i) {
          Check(utils::RegWriteString(HKEY_LOCAL_MACHINE, kKey, kVersionName, L"3.1.2." + std::to_wstring(i)),
                "REG_SZ write failed");
        }));
  // Written once more after the loop, whose last value was "3.1.2." plus writes-1, so the reads
  // below find kVersion.
  Check(utils::RegWriteString(HKEY_LOCAL_MACHINE, kKey, kVersionName, kVersion), "REG_SZ write failed");
  Print("write REG_QWORD", writes, Measure(writes, [](int i) {
          Check(utils::RegWriteQword(HKEY_LOCAL_MACHINE, kKey, kChannelName, static_cast<uint64_t>(i)),
                "REG_QWORD write failed");
        }));
  const auto read_string = [](int) {
    Check(utils::RegReadString(HKEY_LOCAL_MACHINE, kKey, kVersionName, L"") == kVersion, "REG_SZ read failed");
  };
  const auto read_qword = [](int) {
    Check(utils::RegReadQword(HKEY_LOCAL_MACHINE, kKey, kChannelName).has_value(), "REG_QWORD read failed");
  };
  Print("read REG_SZ (present)", reads, Measure(reads, read_string));
  Print("read REG_QWORD (present)", reads, Measure(reads, read_qword));
  // No value of this name is ever written, so these reads time the not-found path.
  Print("read REG_QWORD (missing value)", reads, Measure(reads, [](int) {
          Check(!utils::RegReadQword(HKEY_LOCAL_MACHINE, kKey, L"Missing").has_value(), "missing value read");
        }));

  platform::process::StartResult writer = platform::process::Start("/proc/self/exe", {"--writer"});
  Check(writer.child.valid(), "cannot start the writing process");
  // Polls each millisecond until the writer's first counter is visible or 30 s pass; if it never
  // shows, the first read_counter call fails its check.
  const auto deadline = Clock::now() + kWriterStartBound;
  while (!utils::RegReadQword(HKEY_LOCAL_MACHINE, kKey, kCounterName) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint64_t last = 0;
  uint64_t changes = 0;
  const auto read_counter = [&](int) {
    const std::optional<uint64_t> counter = utils::RegReadQword(HKEY_LOCAL_MACHINE, kKey, kCounterName);
    // The counter only grows, so a read finding it missing or smaller than the last fails. last
    // starts at 0 and the writer at 1, so the first read always counts as a change.
    Check(counter && *counter >= last, "the writer's counter went missing or back");
    if (*counter != last) ++changes;
    last = *counter;
  };
  // Both measurements run while the writer is busy; printing waits until it has been stopped.
  const Figures string_figures = Measure(reads, read_string);
  const Figures counter_figures = Measure(reads, read_counter);
  writer.child.Signal(SIGTERM);
  writer.child.Wait();
  Print("read REG_SZ, another process writing", reads, string_figures);
  Print("read REG_QWORD, another process writing", reads, counter_figures);
  fmt::print("the writer's counter changed {} times during its reads (last {})\n", changes, last);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The writer does no setup of its own and writes under whatever ZERIVIVO_ROOT and HOME its
  // environment holds.
  if (argc > 1 && std::string(argv[1]) == "--writer") return Writer();
  const int reads = argc > 1 ? std::stoi(argv[1]) : 20000;
  const int writes = argc > 2 ? std::stoi(argv[2]) : 500;

  // A fresh root for each run, so the first writes meet an empty machine hive.
  std::string root_template = (fs::temp_directory_path() / "zv_registry_bench.XXXXXX").string();
  if (mkdtemp(root_template.data()) == nullptr) {
    std::perror("zv_registry_bench: mkdtemp");
    return 1;
  }
  const fs::path root = root_template;
  fs::create_directories(root / "home");
  setenv("ZERIVIVO_ROOT", root.c_str(), 1);
  setenv("HOME", (root / "home").c_str(), 1);
  int result = 1;
  try {
    result = Run(reads, writes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zv_registry_bench: %s\n", error.what());
  }
  // The error_code overload keeps a failed removal from throwing; the root is removed whether Run
  // succeeded or threw.
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}
