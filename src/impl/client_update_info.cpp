/*
 * Reads and writes the client-update answer as JSON, turning every bad value into a
 * ClientUpdateInfoError that names the key. The anonymous helpers each fetch one member and check
 * its kind and range. data::from_json fills a local record and assigns it only after the name, URL
 * and MD5 checks pass; the ClientUpdateInfo reader does the same for the whole answer and prefixes
 * a component's error with its index. ParseClientUpdateInfo turns any exception from parsing or
 * reading into an empty result.
 */
#include "src/impl/client_update_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "utils/text.h"

using nlohmann::json;

namespace {

[[noreturn]] void Fail(std::string_view key, std::string_view why) {
  throw ClientUpdateInfoError(fmt::format("\"{}\": {}", key, why));
}

const json& Member(const json& object, const char* key) {
  const auto found = object.find(key);
  // find rather than at, so a missing key throws ClientUpdateInfoError instead of nlohmann's
  // out_of_range.
  if (found == object.end()) Fail(key, "missing");
  return *found;
}

std::string Text(const json& object, const char* key) {
  const json& value = Member(object, key);
  if (!value.is_string()) Fail(key, fmt::format("must be a string, is {}", value.type_name()));
  return value.get<std::string>();
}

// A floating-point JSON number; the callers have taken the integer kinds already.
double Fraction(const json& value, const char* key) {
  if (!value.is_number_float()) Fail(key, fmt::format("must be a number, is {}", value.type_name()));
  return value.get<double>();
}

// Converting a negative or too large number to uint64 would be undefined; 1.5e3 reads 1500.
uint64_t Size(const json& object) {
  const char* key = "size";
  const json& value = Member(object, key);
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    // The sign check must come before get<uint64_t>, which would turn -1 into
    // 18446744073709551615.
    if (value.get<int64_t>() < 0) Fail(key, "negative");
    return value.get<uint64_t>();
  }
  const double number = Fraction(value, key);
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  // 2^64 is exact in a double and is excluded because uint64 tops out at 2^64-1; -0.5 fails here
  // even though cutting it would give 0, and NaN fails both tests.
  if (!(number >= 0.0 && number < kLimit)) Fail(key, "outside 0 to 2^64");
  return static_cast<uint64_t>(number);
}

ComponentType Type(const json& object) {
  const char* key = "type";
  const json& value = Member(object, key);
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (value.is_number_unsigned()) {
    // Values above 2147483647 are rejected here because get<int32_t> would otherwise wrap them.
    if (value.get<uint64_t>() > static_cast<uint64_t>(kMax)) Fail(key, "outside 32 bits");
    return static_cast<ComponentType>(value.get<int32_t>());
  }
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    if (number < kMin || number > kMax) Fail(key, "outside 32 bits");
    return static_cast<ComponentType>(number);
  }
  // For the range check below: -2147483648.7 lies above kMin-1 and cuts to -2147483648, while
  // 2147483648.0 is not below kMax+1 and fails.
  const double number = Fraction(value, key);
  // Cutting the fraction must land inside int32.
  if (!(number > static_cast<double>(kMin) - 1.0 && number < static_cast<double>(kMax) + 1.0)) {
    Fail(key, "outside 32 bits");
  }
  return static_cast<ComponentType>(static_cast<int32_t>(number));
}

// The name becomes the archive's file name and the unpack folder's name.
void CheckName(const std::string& name) {
  // Built with an explicit length of 3 so that the NUL byte is part of the separator set.
  constexpr std::string_view kSeparators("/\\\0", 3);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(kSeparators) != std::string::npos) {
    Fail("name", "not a plain file name");
  }
}

// Only https is downloaded: a plain-http address could be changed on the way.
void CheckUrl(const std::string& url) {
  if (!utils::IsHttpsUrl(url)) Fail("url", "not an https address");
}

// A real digest only: the text an unreadable file hashes to ("null") must never match.
void CheckMd5(const std::string& md5) {
  const auto hex_digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const bool hex = md5.size() == 32 && std::all_of(md5.begin(), md5.end(), hex_digit);
  if (!hex) Fail("md5", "not 32 hexadecimal digits");
}

}  // namespace

namespace data {

void to_json(json& out, const Component& component) {
  out = json::object();
  out["size"] = component.size;
  out["type"] = static_cast<int32_t>(component.type);
  out["name"] = component.name;
  out["url"] = component.url;
  out["md5"] = component.md5;
  out["version"] = component.version;
}

void from_json(const json& in, Component& component) {
  // Checked first so that a non-object gets its own message rather than "size" being reported as
  // missing.
  if (!in.is_object()) throw ClientUpdateInfoError(fmt::format("component must be an object, is {}", in.type_name()));
  Component read;
  read.size = Size(in);
  read.type = Type(in);
  read.name = Text(in, "name");
  read.url = Text(in, "url");
  read.md5 = Text(in, "md5");
  read.version = Text(in, "version");
  // The checks run only after all six keys are read, so a missing or mistyped key is reported
  // ahead of a bad name, URL or MD5.
  CheckName(read.name);
  CheckUrl(read.url);
  CheckMd5(read.md5);
  // Assigned only on success, so a throw leaves the caller's component unchanged.
  component = std::move(read);
}

}  // namespace data

void to_json(json& out, const ClientUpdateInfo& info) {
  out = json::object();
  out["version"] = info.version;
  if (info.exp_id) out["exp_id"] = *info.exp_id;
  out["components"] = info.components;
}

void from_json(const json& in, ClientUpdateInfo& info) {
  if (!in.is_object()) throw ClientUpdateInfoError(fmt::format("info must be an object, is {}", in.type_name()));
  ClientUpdateInfo read;
  read.version = Text(in, "version");
  // An exp_id given as null counts as present, and Text then rejects it as not a string.
  if (in.contains("exp_id")) read.exp_id = Text(in, "exp_id");
  const json& components = Member(in, "components");
  if (!components.is_array()) Fail("components", fmt::format("must be an array, is {}", components.type_name()));
  for (size_t i = 0; i < components.size(); ++i) {
    try {
      read.components.push_back(components[i].get<data::Component>());
    } catch (const ClientUpdateInfoError& e) {
      throw ClientUpdateInfoError(fmt::format("components[{}]: {}", i, e.what()));
    }
  }
  info = std::move(read);
}

std::string ClientUpdateInfoText(const ClientUpdateInfo& info) {
  // Without the replace handler, dump would throw on strings that are not UTF-8.
  return json(info).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ClientUpdateInfo> ParseClientUpdateInfo(std::string_view text) {
  try {
    // json::parse throws parse_error on malformed text and the readers throw
    // ClientUpdateInfoError; both derive from std::exception and end in nullopt.
    return json::parse(text).get<ClientUpdateInfo>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
