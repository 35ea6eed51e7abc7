// Helper program for tests of the reporting client that need processes of their own. Results
// go to <out-file>. The commands that take a gate prefix meet their siblings there first: each
// releases the semaphore "<prefix>.ready" once and then waits for "<prefix>.gate".
//   client_probe params <out-file>
//     Prepares two events and writes their parameters ("key=value" lines, "--" after each).
//   client_probe logid <app key> <count> <gate prefix> <out-file>
//     Takes `count` numbers of the event counter, one per line.
//   client_probe machine-id <gate prefix> <out-file>
//     Asks for the machine id (its generation takes 300 ms longer than it would); writes the
//     id and 1 when this process generated it, else 0.
//   client_probe init-debug <app key> <out-file>
//     Starts the SDK in debug mode with that app key and writes the app key it then uses.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/named/semaphore.h"
#include "tolvex_sdk/src/report/machine_id/generator.h"
#include "tolvex_sdk/src/report/machine_id/shared_state.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"
#include "tolvex_sdk/src/report/utils/log_id.h"

namespace {

constexpr std::chrono::seconds kGateBound{60};

struct Probe : TolvexClient {
  using TolvexClient::PrepareParams;
};

bool MeetAtGate(const std::string& prefix) {
  auto ready = platform::named::Semaphore::Open(prefix + ".ready");
  auto gate = platform::named::Semaphore::Open(prefix + ".gate");
  if (!ready || !gate) return false;
  ready.object->Release();
  return gate.object->Wait(kGateBound) == platform::named::WaitResult::kSignalled;
}

void UseAppKey(const std::string& app_key) {
  TolvexConfig config;
  config.app_key = app_key;
  Tolvex::SetSdkConfig(config);
}

int Params(std::ofstream& out) {
  UseAppKey("PROBEAPPKEY00001");
  TolvexClient::set_common_params({});
  for (int i = 0; i < 2; ++i) {
    for (const auto& [key, value] : Probe::PrepareParams("probe_event", {{"k", "v"}}, 1700000000000 + i)) {
      out << key << "=" << value << "\n";
    }
    out << "--\n";
  }
  return 0;
}

int LogIds(const std::string& app_key, int count, const std::string& prefix, std::ofstream& out) {
  UseAppKey(app_key);
  if (!MeetAtGate(prefix)) return 2;
  for (int i = 0; i < count; ++i) out << Tolvex::NextLogId() << "\n";
  return 0;
}

int MachineId(const std::string& prefix, std::ofstream& out) {
  ZKMacID::SharedIdState& state = ZKMacID::ProcessIdState();  // held from before the gate opens
  if (!MeetAtGate(prefix)) return 2;
  const ZKMacID::AcquiredId acquired = ZKMacID::AcquireMachineId(state, [](ZKMacID::MachineIdBytes& id) {
    ZKMacID::CSeqIDGenerator().Generate(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  out << ZKMacID::MachineIdText(acquired.id) << " " << (acquired.generated ? 1 : 0) << "\n";
  return 0;
}

int InitDebug(const std::string& app_key, std::ofstream& out) {
  TolvexConfig config;
  config.app_key = app_key;
  config.debug = true;
  TolvexClient::InitSDK(config);
  out << TolvexClient::config().app_key << "\n";
  TolvexClient::UninitSDK();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 1;
  const std::string& command = args[0];
  if (command != "init-debug") Tolvex::ConfigureSdkLog(false);
  std::ofstream out(args.back());
  if (command == "params" && args.size() == 2) return Params(out);
  if (command == "logid" && args.size() == 5) return LogIds(args[1], std::stoi(args[2]), args[3], out);
  if (command == "machine-id" && args.size() == 3) return MachineId(args[1], out);
  if (command == "init-debug" && args.size() == 3) return InitDebug(args[1], out);
  return 1;
}
