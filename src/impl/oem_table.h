#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/impl/client_update_info.h"
#include "src/impl/config_table.h"

namespace oem {

// The install engine's configuration database, "OTable.db" in the client's database folder. It
// caches the client-update answer per channel, so that a download-only installer and a later
// install-only one of the same SDK product and channel install the same list. Used by the
// install task thread only.
class OemTable : public config_table::ConfigTable {
 public:
  // Opens the database; when that fails the table stays closed for the object's life.
  OemTable();

  // The cached answer for the channel; nothing when there is none or it does not read as a
  // valid answer (then the list is asked of the service again).
  std::optional<ClientUpdateInfo> LoadClientUpdateInfo(uint64_t channel_id);
  // Caches the answer for the channel, replacing an earlier one; a failed write is dropped.
  void SaveClientUpdateInfo(uint64_t channel_id, const ClientUpdateInfo& info);

  // The key of a channel's cached answer: "oem.channel.client_update_info.<channel id>".
  static std::string ClientUpdateInfoKey(uint64_t channel_id);
};

}  // namespace oem
