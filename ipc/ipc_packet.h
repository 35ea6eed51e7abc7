#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ipc/client_type.h"

namespace ipc {

// One bus message, addressed to a client type and optionally to one process of it. The defaults
// are those of a packet being read: absent optional keys keep them.
struct IpcPacket {
  // An empty packet to read into.
  IpcPacket() = default;
  // A packet from this process: its own client type and elevation, a new unique id, its
  // process id, addressed to any process of `to`.
  IpcPacket(ClientType to, int32_t msg_id, const nlohmann::json& data, bool handle_self_ipc);

  ClientType from = ClientType::kUnknown;
  ClientType to = ClientType::kUnknown;
  int32_t msg_id = 0;
  nlohmann::json data;
  std::optional<bool> uac = true;
  std::optional<bool> handle_self_ipc = false;
  std::optional<std::string> unique_id;
  std::optional<uint64_t> from_process_id = 0;
  std::optional<uint64_t> to_process_id = 0;
  std::optional<std::string> response_channel;  // only on queries
};

// "from", "to", "msg_id" and "data" always; each optional field only when present.
void to_json(nlohmann::json& json, const IpcPacket& packet);
// Throws std::invalid_argument when a required key is missing, a value has the wrong type, or a
// number does not fit its field (fractions are cut off first).
void from_json(const nlohmann::json& json, IpcPacket& packet);

// The wire text: compact JSON, non-ASCII characters as UTF-8; invalid UTF-8 in the packet's
// strings is written as U+FFFD. The terminating NUL that goes on the wire is not included.
std::string PacketToString(const IpcPacket& packet);

// Reads `key` of the object `json` as a 32-bit integer: any number whose integral part fits.
// Throws std::invalid_argument when the key is missing, not a number or out of range.
int32_t ReadInt32(const nlohmann::json& json, const char* key);
// The same for an unsigned 64-bit integer.
uint64_t ReadUint64(const nlohmann::json& json, const char* key);

// Sends the packet on its addressee's channel in the Global (uac) or Local namespace. False
// when the bus is stopped, nobody listens there or the write fails.
bool SendPacket(const std::shared_ptr<IpcPacket>& packet, bool uac);

}  // namespace ipc
