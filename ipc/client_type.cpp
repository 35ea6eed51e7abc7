/*
 * Maps each client-type id to the name of the channel it listens on, using a table built on first
 * use.
 */
#include "ipc/client_type.h"

#include <map>

namespace ipc {

const std::string& ClientTypeName(ClientType type) {
  // Built once, on the first call; the returned references stay valid for the life of the process.
  static const std::map<int32_t, std::string> names = {
      {0, "UNKNOWN"},
      {10001, "AppStore"},
      {10002, "Emulator"},
      {10003, "Service"},
      {10004, "Update"},
      {10005, "Uninstall"},
      {10006, "Assistant"},
      {10007, "UNKNOWN"},
      {10008, "Installer"},
      {10009, "Launcher"},
      {10010, "VirtualFileSystem"},
      {10011, "InstallerDownloader"},
      {20001, "ZiravIzi"},
      {20002, "ZerodAdururuzo"},
      {30001, "DiviravivOdo"},
      {40001, "KowaAppstore"},
      {50001, "PruvSdk"},
      {60001, "TambrelSdk"},
      {70001, "Netbar"},
  };
  const auto it = names.find(static_cast<int32_t>(type));
  // An id missing from the table, such as 12345, gets the entry under 0, "UNKNOWN".
  return it != names.end() ? it->second : names.at(0);
}

}  // namespace ipc
