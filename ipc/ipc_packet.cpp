/*
 * Converts bus packets between IpcPacket and their JSON wire form, and sends them. from_json reads
 * each key into a fresh packet and assigns it only once all keys are read, so a throw leaves the
 * target unchanged. Every number goes through ToInteger, which checks the range before any
 * conversion. SendPacket writes the compact text, with its terminating NUL, onto the addressee's
 * channel.
 */
#include "ipc/ipc_packet.h"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "ipc/ipc_manager.h"
#include "ipc/shm_channel.h"
#include "utils/elevation.h"
#include "utils/guid.h"

namespace ipc {
namespace {

using nlohmann::json;

// Returns a reference into `object`; callers that keep the value copy it.
const json& Require(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw std::invalid_argument(std::string("missing key ") + key);
  return *it;
}

// The integral part of a JSON number, when it lies in [min, max]. Floating values are checked
// before conversion, so 1e20 or NaN can never reach an undefined cast.
template <typename T>
T ToInteger(const json& value, const char* key) {
  constexpr T min = std::numeric_limits<T>::min();
  constexpr T max = std::numeric_limits<T>::max();
  // std::in_range compares the values themselves, so with T = uint64_t a JSON -1 fails here and
  // ends in "out of range".
  if (value.is_number_unsigned()) {
    if (const auto number = value.get<uint64_t>(); std::in_range<T>(number)) return T(number);
  } else if (value.is_number_integer()) {
    if (const auto number = value.get<int64_t>(); std::in_range<T>(number)) return T(number);
  } else if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // max + 1 is a power of two and so exact as a double.
    const double limit = static_cast<double>(max / 2 + 1) * 2.0;
    // For int32_t the limit is 2^31: 2147483647.9 truncates to 2147483647 and is accepted, while
    // 2147483648.0 is rejected. For uint64_t, -0.5 truncates to -0.0, which passes >= 0 and gives
    // 0.
    if (std::isfinite(number) && number >= static_cast<double>(min) && number < limit) {
      return static_cast<T>(number);
    }
  } else {
    // Strings, null, objects, arrays and booleans land here, since nlohmann does not count a
    // boolean as a number.
    throw std::invalid_argument(std::string("not a number: ") + key);
  }
  // Reached by any number that failed its branch's range check.
  throw std::invalid_argument(std::string("out of range: ") + key);
}

template <typename T>
void ReadOptional(const json& object, const char* key, std::optional<T>& field) {
  const auto it = object.find(key);
  // An absent key keeps the field's default, for example uac true and from_process_id 0. A present
  // null throws, because it fails every type check.
  if (it == object.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) throw std::invalid_argument(std::string("not a boolean: ") + key);
    field = it->get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::invalid_argument(std::string("not a string: ") + key);
    field = it->get<std::string>();
  } else {
    field = ToInteger<T>(*it, key);
  }
}

// Elevation is asked once per process and cached.
bool ProcessElevated() {
  static const bool elevated = utils::IsProcessElevated();
  return elevated;
}

}  // namespace

// `from` is the client type at construction, kUnknown before Init. to_process_id keeps its default
// 0, which the receiving filter takes as any process of `to`.
IpcPacket::IpcPacket(ClientType to, int32_t msg_id, const nlohmann::json& data,
                     bool handle_self_ipc)
    : from(IpcManager::Instance().client_type()),
      to(to),
      msg_id(msg_id),
      data(data),
      uac(ProcessElevated()),
      handle_self_ipc(handle_self_ipc),
      unique_id(utils::NewGuidString()),
      from_process_id(static_cast<uint64_t>(getpid())) {}

void to_json(nlohmann::json& json, const IpcPacket& packet) {
  // Resetting to an object drops whatever `json` held before.
  json = nlohmann::json::object();
  json["from"] = static_cast<int32_t>(packet.from);
  json["to"] = static_cast<int32_t>(packet.to);
  json["msg_id"] = packet.msg_id;
  json["data"] = packet.data;
  if (packet.uac) json["uac"] = *packet.uac;
  if (packet.handle_self_ipc) json["handle_self_ipc"] = *packet.handle_self_ipc;
  if (packet.unique_id) json["unique_id"] = *packet.unique_id;
  if (packet.from_process_id) json["from_process_id"] = *packet.from_process_id;
  if (packet.to_process_id) json["to_process_id"] = *packet.to_process_id;
  if (packet.response_channel) json["response_channel"] = *packet.response_channel;
}

void from_json(const nlohmann::json& json, IpcPacket& packet) {
  if (!json.is_object()) throw std::invalid_argument("packet is not an object");
  // Starts from the read defaults, which absent optional keys keep.
  IpcPacket read;
  read.from = static_cast<ClientType>(ReadInt32(json, "from"));
  read.to = static_cast<ClientType>(ReadInt32(json, "to"));
  read.msg_id = ReadInt32(json, "msg_id");
  read.data = Require(json, "data");
  ReadOptional(json, "uac", read.uac);
  ReadOptional(json, "handle_self_ipc", read.handle_self_ipc);
  ReadOptional(json, "unique_id", read.unique_id);
  ReadOptional(json, "from_process_id", read.from_process_id);
  ReadOptional(json, "to_process_id", read.to_process_id);
  ReadOptional(json, "response_channel", read.response_channel);
  packet = std::move(read);
}

std::string PacketToString(const IpcPacket& packet) {
  // dump(-1) gives compact text; ensure_ascii false keeps UTF-8; `replace` writes invalid UTF-8 as
  // U+FFFD instead of throwing.
  return nlohmann::json(packet).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int32_t ReadInt32(const nlohmann::json& json, const char* key) {
  return ToInteger<int32_t>(Require(json, key), key);
}

uint64_t ReadUint64(const nlohmann::json& json, const char* key) {
  return ToInteger<uint64_t>(Require(json, key), key);
}

bool SendPacket(const std::shared_ptr<IpcPacket>& packet, bool uac) {
  const std::string& name = ClientTypeName(packet->to);
  shm_channel handle;
  // An addressee type with no channel name leaves the handle unconnected.
  if (!name.empty()) handle.connect(name, uac, shm_channel::sender);
  // Checked after connecting, so a Stop that came during the connect still prevents the send.
  if (IpcManager::Instance().stopped()) return false;
  const std::string text = PacketToString(*packet);
  // size + 1 sends the NUL terminator, by which receivers such as QueryRaw find the text's end.
  return handle.send(text.c_str(), text.size() + 1, 0);
}

}  // namespace ipc
