/*
 * Caches client-update answers per channel as rows of a key-value config table in OTable.db,
 * writing them with ClientUpdateInfoText and reading them back through ParseClientUpdateInfo.
 */
#include "src/impl/oem_table.h"

#include <fmt/format.h>

#include "utils/client_paths.h"
#include "utils/text.h"

namespace oem {

OemTable::OemTable() {
  Open(std::filesystem::path(utils::WideToUtf8(ClientPaths::Instance().GetDbDir())) / "OTable.db",
       config_table::kCreateStatement);
}

std::string OemTable::ClientUpdateInfoKey(uint64_t channel_id) {
  return fmt::format("oem.channel.client_update_info.{}", channel_id);
}

std::optional<ClientUpdateInfo> OemTable::LoadClientUpdateInfo(uint64_t channel_id) {
  // A row that exists can still parse to nothing, so an absent row and an unreadable one both end
  // as nullopt.
  const std::optional<config_table::ConfigRow> row = Get(ClientUpdateInfoKey(channel_id));
  if (!row) return std::nullopt;
  return ParseClientUpdateInfo(row->value);
}

void OemTable::SaveClientUpdateInfo(uint64_t channel_id, const ClientUpdateInfo& info) {
  Put({ClientUpdateInfoKey(channel_id), ClientUpdateInfoText(info), false, ""});
}

}  // namespace oem
