#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The kinds of component the client-update service lists. Any integer is read; the client's
// folder and registry-name tables have one more row, 7.
enum ComponentType : int32_t {
  kComponentOther = 0,
  kComponentProduct = 1,
  kComponentVirtualisation = 2,
  kComponentAndroidImage = 3,
  kComponentChatMiniProgram = 4,
  kComponentCloudGame = 5,
  kComponentMessengerMiniProgram = 6,
};

namespace data {

// One installable archive of the client.
struct Component {
  uint64_t size = 0;  // bytes
  ComponentType type = kComponentOther;
  std::string name;  // the archive is stored as this name plus ".7z"
  std::string url;
  std::string md5;  // 32 hexadecimal digits
  std::string version;

  bool operator==(const Component&) const = default;
};

// Writes "md5", "name", "size" (unsigned), "type" (signed), "url", "version".
void to_json(nlohmann::json& json, const Component& component);
// Reads the six keys; throws ClientUpdateInfoError, naming the key, when one is missing, of the
// wrong kind or fails the checks below.
void from_json(const nlohmann::json& json, Component& component);

}  // namespace data

// The client-update service's answer: the client version and its archives. The same JSON form
// is kept as the cached copy in the configuration database.
struct ClientUpdateInfo {
  std::string version;
  std::optional<std::string> exp_id;  // experiment id; absent when the answer has none
  std::vector<data::Component> components;

  bool operator==(const ClientUpdateInfo&) const = default;
};

// What the readers throw: a key that is missing, of the wrong kind, or holds a value unsafe or
// out of range to use. The service's answer and the cached copy (a file in a folder the user can
// write) pass the same checks, since each component's name becomes a file and folder name, its
// URL is downloaded and its MD5 decides whether a file is trusted:
//   "name": not empty, not "." or "..", no "/", "\" or NUL;
//   "url": https;
//   "md5": exactly 32 hexadecimal digits;
//   "size": a number from 0 to below 2^64; "type": a number within 32 bits (fractions are cut).
class ClientUpdateInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes "components" (array), "exp_id" (only when present) and "version".
void to_json(nlohmann::json& json, const ClientUpdateInfo& info);
// Reads "version", "components" (an array of component objects) and, when present, "exp_id"
// (then a string); other keys are ignored. Throws ClientUpdateInfoError as data::from_json does.
void from_json(const nlohmann::json& json, ClientUpdateInfo& info);

// The info as compact JSON text (keys sorted, no blanks; bytes that are not UTF-8 become U+FFFD).
std::string ClientUpdateInfoText(const ClientUpdateInfo& info);

// The info held in `text` (strict JSON); nothing when the text is not JSON or fails the reader.
std::optional<ClientUpdateInfo> ParseClientUpdateInfo(std::string_view text);
