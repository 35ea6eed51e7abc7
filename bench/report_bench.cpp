// The installer's event reporting under load: EventReporter::ReportEvent of many events of about
// 60 parameters each to the loopback reporting peer, through the request store and the TCP
// transport. Prints the caller's latency (median and 99th percentile), the time until the peer
// has every event, the request store's inserts per second, and the shut-down time once the peer
// is dead (its port closed) or, with --hung-peer, accepts connections and never answers. Runs in
// a fresh ZERIVIVO_ROOT and HOME under the temporary folder.
//
//   zv_report_bench [EVENTS] [--hung-peer]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reporting/event_reporter.h"
#include "reporting/report_setup.h"
#include "tests/support/report_peer.h"
#include "tests/support/report_peer_key.h"
#include "tests/support/sandbox.h"
#include "tolvex_sdk/src/report/storage.h"
#include "tolvex_sdk/src/report/tolvex_config.h"
#include "tolvex_sdk/src/report/tolvex_request.h"
#include "utils/client_paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::minutes kDrainBound{10};
constexpr int kEventsDuringShutDown = 200;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::map<std::string, std::string> EventParams(int n) {
  return {{"page_id", "popup_install"},
          {"card_id", "installing_card"},
          {"element_id", "btn_" + std::to_string(n % 7)},
          {"legacy", n % 2 == 0 ? "1" : "0"}};
}

Clock::duration Percentile(std::vector<Clock::duration> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())))];
}

// Inserts per second of the request store, on its own database.
double StoreInsertsPerSecond(int count) {
  const fs::path dir = testsupport::MakeTestDir("store-bench");
  TolvexConfig config;
  config.app_key = "BENCHSTOREKEY001";
  config.db_dir = dir.string();
  Tolvex::SetSdkConfig(config);
  Tolvex::RequestStorage storage;
  if (!storage.Init(config.db_dir, config)) throw std::runtime_error("request store unusable");
  std::vector<std::shared_ptr<Tolvex::TolvexRequest>> requests;
  for (int i = 0; i < count; ++i) {
    auto params = EventParams(i);
    for (int k = 0; params.size() < 62; ++k) params["common_" + std::to_string(k)] = "value of common parameter";
    requests.push_back(std::make_shared<Tolvex::TolvexRequest>("bench_event", params));
  }
  const auto start = Clock::now();
  for (const auto& request : requests) {
    int64_t id = 0;
    storage.RecordRequest(request, true, &id);
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

int Run(int events, bool hung_peer) {
  testsupport::UseReportTestKey();
  testsupport::ReportPeer peer;
  peer.Start();
  setenv("ZERIVIVO_REPORT_ADDR", fmt::format("127.0.0.1:{}", peer.port()).c_str(), 1);
  ClientPaths::Instance().Init(L"Zerivivo");
  InitReport();

  // The first event goes through a thread of its own (and makes the machine id); once the peer
  // has it, every later event is reported on the caller's thread.
  const auto first_call = Clock::now();
  EventReporter::Instance().ReportEvent("dt_imp", EventParams(0));
  const auto first_latency = Clock::now() - first_call;
  if (!peer.WaitForReceived(1, kDrainBound)) throw std::runtime_error("the peer did not get the first event");

  std::vector<Clock::duration> latencies;
  latencies.reserve(events);
  const auto start = Clock::now();
  for (int i = 0; i < events; ++i) {
    const auto params = EventParams(i);
    const auto before = Clock::now();
    EventReporter::Instance().ReportEvent("dt_clck", params);
    latencies.push_back(Clock::now() - before);
  }
  const auto reported = Clock::now();
  if (!peer.WaitForReceived(events + 1, kDrainBound)) throw std::runtime_error("the peer did not get every event");
  const auto drained = Clock::now();
  const auto received = peer.Received();
  const size_t parameters = received.back().params.size();

  if (hung_peer) {
    peer.SetMode(testsupport::ReportPeerMode::kHold);
  } else {
    peer.Stop();
  }
  for (int i = 0; i < kEventsDuringShutDown; ++i) EventReporter::Instance().ReportEvent("dt_clck", EventParams(i));
  const auto stopping = Clock::now();
  UninitReport();
  const auto stopped = Clock::now();
  peer.Stop();

  fmt::print("events reported:            {} ({} parameters each)\n", events, parameters);
  fmt::print("first event (own thread):   {:.1f} us\n", Us(first_latency));
  fmt::print("caller latency median:      {:.1f} us\n", Us(Percentile(latencies, 0.5)));
  fmt::print("caller latency p99:         {:.1f} us\n", Us(Percentile(latencies, 0.99)));
  fmt::print("reporting took:             {:.0f} ms\n", Ms(reported - start));
  fmt::print("drain after the last call:  {:.0f} ms (all received {:.0f} ms after the first call)\n",
             Ms(drained - reported), Ms(drained - start));
  fmt::print("{:<28}{:.0f} ms ({} events queued just before)\n",
             fmt::format("shut-down, {} peer:", hung_peer ? "hung" : "dead"), Ms(stopped - stopping),
             kEventsDuringShutDown);
  fmt::print("request store inserts:      {:.0f} per second\n", StoreInsertsPerSecond(std::min(events, 2000)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that closed its connection costs a write an EPIPE, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  int events = 10000;
  bool hung_peer = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hung-peer") {
      hung_peer = true;
    } else {
      events = std::stoi(arg);
    }
  }
  const fs::path& root = testsupport::SandboxDir();
  fs::create_directories(root / "home");
  setenv("ZERIVIVO_ROOT", root.c_str(), 1);
  setenv("HOME", (root / "home").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("TMPDIR");
  int result = 1;
  try {
    result = Run(events, hung_peer);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zv_report_bench: %s\n", error.what());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}
