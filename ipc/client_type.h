#pragma once

#include <cstdint>
#include <string>

namespace ipc {

// The identity of a program on the bus; each client type listens on the channel named after it.
// Values outside the table are allowed and map to the channel "UNKNOWN".
enum class ClientType : int32_t {
  kUnknown = 0,
  kAppStore = 10001,
  kEmulator = 10002,
  kService = 10003,
  kUpdate = 10004,
  kUninstall = 10005,
  kAssistant = 10006,
  kInstaller = 10008,
  kLauncher = 10009,
  kVirtualFileSystem = 10010,
  kInstallerDownloader = 10011,
  kZiravIzi = 20001,
  kZerodAdururuzo = 20002,
  kDiviravivOdo = 30001,
  kKowaAppstore = 40001,
  kPruvSdk = 50001,
  kTambrelSdk = 60001,
  kNetbar = 70001,
};

// The message ids that the installer sends or handles.
enum class MsgId : int32_t {
  kQueryRequest = 9999,
  kLaunchContent = 10003,
  kAppStatus = 50001,
  kInstallCtrl = 50002,
  kInstallStatus = 80001,
};

// The query ids, carried as "query_id" inside a kQueryRequest.
enum class QueryId : int32_t {
  kStopDownload = 50001,
};

// The channel name of a client type; "UNKNOWN" for ids outside the table.
const std::string& ClientTypeName(ClientType type);

}  // namespace ipc
