/*
 * Implements the static TolvexClient. InitSDK stores the configuration and starts the transport
 * manager. The two setters fill process-wide maps. Report builds a TolvexRequest from
 * PrepareParams and queues it on the transport manager. The common maps and the device id are heap
 * objects that are never deleted, and sequence numbers come from one atomic counter shared by
 * every reporting thread.
 */
#include "tolvex_sdk/src/report/tolvex_client.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "tolvex_sdk/src/report/machine_id/generator.h"
#include "tolvex_sdk/src/report/machine_id/shared_state.h"
#include "tolvex_sdk/src/report/report_log.h"
#include "tolvex_sdk/src/report/tolvex_request.h"
#include "tolvex_sdk/src/report/transport_mgr.h"
#include "tolvex_sdk/src/report/utils/log/log_stream.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"
#include "tolvex_sdk/src/report/utils/log_id.h"
#include "tolvex_sdk/src/report/utils/utf8_string.h"
#include "utils/guid.h"

namespace {

using Tolvex::NormalizeUtf8;

// Replaces the configured app key whenever debug mode is on.
constexpr char kDebugAppKey[] = ZV_REPORT_DEBUG_APP_KEY;
constexpr char kLogVersion[] = "1.1.2.3";
constexpr char kNullGuid[] = "00000000-0000-0000-0000-000000000000";

// The SDK's process-wide state. Never destroyed, so that a reporting thread that outlives the
// host's shut-down never meets a destroyed map.
TolvexClient::Params& CommonParams() {
  static auto* const params = new TolvexClient::Params;
  return *params;
}

TolvexClient::ParamGetters& CommonParamGetters() {
  static auto* const getters = new TolvexClient::ParamGetters;
  return *getters;
}

// fetch_add hands each event a distinct value across threads: the first event gets "0", the next
// "1".
std::atomic<int64_t> g_sequence{0};

// A new GUID for "log_id"; empty when no random GUID can be had.
std::string NewLogId() {
  std::string guid = utils::NewGuidString();
  return guid == kNullGuid ? std::string() : guid;
}

int64_t NowMilliseconds() {
  // Wall-clock milliseconds since the Unix epoch, used for both the request and its parameters.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

}  // namespace

void TolvexClient::InitSDK(const TolvexConfig& config) {
  // Works on a copy so the debug key never alters the caller's configuration.
  TolvexConfig copy = config;
  if (copy.debug) copy.app_key = kDebugAppKey;
  Tolvex::SetSdkConfig(copy);
  Tolvex::ConfigureSdkLog(copy.debug);
  Tolvex::TransportMgr::Instance().Start();
  Tolvex::LogStream(Tolvex::kReportLogInfo, "TolvexClient::InitSDK")
      << "sdk init debug:" << (copy.debug ? "true" : "false") << ", db path:" << copy.db_dir;
}

void TolvexClient::UninitSDK() { Tolvex::TransportMgr::Instance().Stop(); }

void TolvexClient::set_common_params(const Params& params) {
  Params& common = CommonParams();
  // Existing keys are overwritten; two raw keys that normalise alike end as one entry, holding the
  // value of the later one in map order.
  for (const auto& [key, value] : params) common[NormalizeUtf8(key)] = NormalizeUtf8(value);
  // A host-supplied "A3" is kept in the common map, though PrepareParams later sets "A3" to the
  // device id for each event.
  if (!common.contains("A3")) common["A3"] = TolvexDeviceId();
  Tolvex::LogStream(Tolvex::kReportLogInfo, "TolvexClient::set_common_params") << "Live Debug Device Id: " << common["A3"];
}

void TolvexClient::set_common_param_getters(const ParamGetters& getters) { CommonParamGetters() = getters; }

const TolvexConfig& TolvexClient::config() { return Tolvex::SdkConfig(); }

const TolvexClient::Params& TolvexClient::common_params() { return CommonParams(); }

const TolvexClient::ParamGetters& TolvexClient::common_param_getters() { return CommonParamGetters(); }

void TolvexClient::Report(const std::string& event_code, const Params& params, Tolvex::RequestPriority priority) {
  // Runs on the host's threads: nothing may escape, whatever a getter or an allocation throws.
  try {
    const int64_t event_time = NowMilliseconds();
    // The same event_time feeds both the parameters and the request field, so the two always
    // agree.
    auto request = std::make_shared<Tolvex::TolvexRequest>(NormalizeUtf8(event_code),
                                                           PrepareParams(event_code, params, event_time));
    // Empty content is how a failed package build shows here; the event is logged and dropped.
    if (request->content.empty()) {
      Tolvex::LogStream(Tolvex::kReportLogError, "TolvexClient::Report")
          << "MakeTolvexRequest FAILED. event_code: " << event_code;
      return;
    }
    request->priority = priority;
    request->event_time = event_time;
    Tolvex::TransportMgr::Instance().QueueRequest(std::move(request));
  } catch (const std::exception& error) {
    Tolvex::LogStream(Tolvex::kReportLogError, "TolvexClient::Report")
        << "Report FAILED: " << error.what() << ", event_code: " << event_code;
  } catch (...) {
    Tolvex::LogStream(Tolvex::kReportLogError, "TolvexClient::Report") << "Report FAILED. event_code: " << event_code;
  }
}

const std::string& TolvexClient::TolvexDeviceId() {
  // Never destroyed, like the common parameters it goes into.
  static const auto* const id = new std::string(ZKMacID::MachineIdText(
      ZKMacID::AcquireMachineId(ZKMacID::ProcessIdState(), [](ZKMacID::MachineIdBytes& bytes) {
        ZKMacID::CSeqIDGenerator().Generate(bytes);
      }).id));
  return *id;
}

TolvexClient::Params TolvexClient::PrepareParams(const std::string& event_code, const Params& params,
                                                 int64_t event_time) {
  Params result;
  for (const auto& [key, value] : params) result[NormalizeUtf8(key)] = NormalizeUtf8(value);
  // Common parameters override event parameters with the same key. They were normalised when set,
  // so they are copied as they are.
  for (const auto& [key, value] : CommonParams()) result[key] = value;
  // One string serves both "event_time" and "A34".
  const std::string time = std::to_string(event_time);
  result["event_time"] = time;
  result["event_code"] = NormalizeUtf8(event_code);
  result["seq"] = std::to_string(g_sequence.fetch_add(1));
  result["log_version"] = kLogVersion;
  result["log_id"] = NewLogId();
  result["report_count"] = "0";
  result["platform"] = "win";
  // Overwrites any "A3" from the event or common parameters with the device id.
  result["A3"] = TolvexDeviceId();
  result["A34"] = time;
  result["A99"] = "Y";
  result["A100"] = Tolvex::NextLogId();
  // Copied before the getters run, so a getter that sets "A3" leaves "A50" as the device id.
  result["A50"] = result["A3"];
  // Each getter runs once per event on the calling thread and has the final say over its key. A
  // throw from it is caught in Report, which drops the event.
  for (const auto& [key, getter] : CommonParamGetters()) result[NormalizeUtf8(key)] = NormalizeUtf8(getter());
  return result;
}
