#pragma once

#include <string>

// The reporting SDK's configuration, handed to TolvexClient::InitSDK once per process.
struct TolvexConfig {
  std::string app_key;        // the application's key at the reporting service
  int upload_type = 1;        // 1: TCP uploader; anything else: HTTP uploader
  std::string extra1;         // copied, read by nothing
  std::string extra2;
  std::string extra3;
  bool debug = false;         // use the debug app key and keep the SDK log
  std::string db_dir;         // folder of the request store (UTF-8); empty: the store's default
  bool storage_enabled = true;  // keep requests in the request store until accepted
  int stop_wait_ms = 1000;    // longest wait of the transport's stop for outstanding requests
};

namespace Tolvex {

// Priority of a request: higher values are sent first. The installer always passes 0.
using RequestPriority = int;

// The SDK's own process-wide copy of the configuration. It holds the defaults of TolvexConfig
// until SetSdkConfig and is only read afterwards, from any thread, without a lock.
const TolvexConfig& SdkConfig();

// Replaces the copy. Called by TolvexClient::InitSDK alone, before the SDK starts its threads.
void SetSdkConfig(const TolvexConfig& config);

}  // namespace Tolvex
