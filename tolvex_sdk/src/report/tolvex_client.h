#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tolvex_sdk/src/report/tolvex_config.h"

// The public interface of the reporting SDK (library zv_tolvex_client). A host configures the
// SDK once, gives it the parameters every event carries and the functions that make more of
// them at report time, reports events by code and parameters, and stops the SDK at its end:
//
//   TolvexClient::InitSDK(config);
//   TolvexClient::set_common_params(params);
//   TolvexClient::set_common_param_getters(getters);
//   TolvexClient::Report("event_code", {{"key", "value"}}, 0);   // any number, any thread
//   TolvexClient::UninitSDK();
//
// InitSDK, set_common_params and set_common_param_getters take no lock: the host calls them
// during its set-up, before it reports from other threads.
class TolvexClient {
 public:
  using Params = std::map<std::string, std::string>;
  using ParamGetters = std::map<std::string, std::function<std::string()>>;

  // Takes the configuration (in debug mode with the SDK's debug app key; otherwise the SDK log
  // is switched off for the process) and starts the transport manager.
  static void InitSDK(const TolvexConfig& config);
  // Stops the transport manager: it waits up to stop_wait_ms for outstanding requests.
  static void UninitSDK();

  // Sets each given parameter (UTF-8-normalised); others already set stay. Adds "A3", the
  // device id, when no "A3" is set.
  static void set_common_params(const Params& params);
  // Replaces the getters. Each is called once for every event, on the reporting thread.
  static void set_common_param_getters(const ParamGetters& getters);

  static const TolvexConfig& config();
  static const Params& common_params();
  static const ParamGetters& common_param_getters();

  // Makes the event's request (parameters of PrepareParams, package built at once) and queues it
  // on the transport manager. Never fails towards the caller and never waits for the network;
  // an event whose request cannot be made is logged and dropped.
  static void Report(const std::string& event_code, const Params& params, Tolvex::RequestPriority priority);

  // The machine id as 32 lower-case hex digits, made on the first call (once for all running
  // processes of the executable) and kept.
  static const std::string& TolvexDeviceId();

 protected:
  // The final parameters of one event, each step overwriting the keys it names:
  //  1. the event's parameters; 2. the common parameters; 3.-14. the SDK's own keys
  //  ("event_time", "event_code", "seq", "log_version", "log_id", "report_count", "platform",
  //  "A3", "A34", "A99", "A100", "A50"); 15. every getter's value, in key order.
  // Keys, values and the event code are UTF-8-normalised.
  static Params PrepareParams(const std::string& event_code, const Params& params, int64_t event_time);
};
