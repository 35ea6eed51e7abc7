/*
 * Converts InstallConfig to and from a JSON object through one field table: ForEachField hands
 * each key, field and boolean rule to a visitor, so from_json and to_json walk the same keys in
 * the same order. Reading picks a ReadValue overload by the field's type. The numeric overloads go
 * through ToNumber, which accepts integers, in-range floating numbers and, where allowed,
 * booleans, and throws nlohmann's exceptions for anything else. Writing emits only fields that
 * hold a value.
 */
#include "src/global_config/install_config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

using nlohmann::json;

namespace {

// Whether a 32-bit field also takes true and false (the on/off settings do, the enumerations
// do not). The other field types ignore it.
enum class Booleans { kRefused, kAccepted };

// Calls visit(key, field, booleans) for every field in table order.
template <typename Config, typename Visit>
void ForEachField(Config& c, Visit visit) {
  // Each key must match the JSON key exactly; a field added to this table is read and written with
  // no other change.
  visit("channel_id", c.channel_id, Booleans::kRefused);
  visit("build_id", c.build_id, Booleans::kRefused);
  visit("source_trace", c.source_trace, Booleans::kRefused);
  visit("version", c.version, Booleans::kRefused);
  visit("client_type", c.client_type, Booleans::kRefused);
  visit("zerivivo_main_version", c.zerivivo_main_version, Booleans::kRefused);
  visit("app_type", c.app_type, Booleans::kRefused);
  visit("app_id", c.app_id, Booleans::kRefused);
  visit("display_name", c.display_name, Booleans::kRefused);
  visit("auto_start_market", c.auto_start_market, Booleans::kAccepted);
  visit("create_desktop_link", c.create_desktop_link, Booleans::kAccepted);
  visit("create_start_menu_link", c.create_start_menu_link, Booleans::kAccepted);
  visit("create_service", c.create_service, Booleans::kAccepted);
  visit("show_tray_icon", c.show_tray_icon, Booleans::kAccepted);
  visit("client_pseudo_protocol", c.client_pseudo_protocol, Booleans::kRefused);
  visit("carousel_image_url", c.carousel_image_url, Booleans::kRefused);
  visit("install_mode", c.install_mode, Booleans::kRefused);
  visit("pullup_type", c.pullup_type, Booleans::kRefused);
  visit("app_pullup_type", c.app_pullup_type, Booleans::kRefused);
  visit("install_priority", c.install_priority, Booleans::kRefused);
}

// A JSON number as T: integers are converted modulo 2^bits, floating numbers are truncated
// toward zero and must fit (converting one that does not would be undefined).
template <typename T>
T ToNumber(const json& value, Booleans booleans) {
  switch (value.type()) {
    case json::value_t::number_unsigned:
      // Integers wrap: -1 read into a uint64_t field gives 18446744073709551615, and 4294967296
      // read into an int32_t field gives 0.
      return static_cast<T>(value.get_ref<const json::number_unsigned_t&>());
    case json::value_t::number_integer:
      return static_cast<T>(value.get_ref<const json::number_integer_t&>());
    case json::value_t::number_float: {
      const double number = value.get_ref<const json::number_float_t&>();
      const double below = static_cast<double>(std::numeric_limits<T>::min()) - 1.0;
      const double above = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
      // Both bounds lie one past the type's range, so every number whose truncation fits passes:
      // for int32_t, -2147483648.9 cuts to -2147483648, while 2147483648.0 throws; NaN fails both
      // comparisons and throws too.
      if (!(number > below && number < above)) {
        throw json::out_of_range::create(406, fmt::format("number {} does not fit the field", number), &value);
      }
      return static_cast<T>(number);
    }
    case json::value_t::boolean:
      if (booleans == Booleans::kAccepted) return value.get_ref<const json::boolean_t&>() ? 1 : 0;
      break;
    default:
      break;
  }
  // Strings, null, arrays, objects, and booleans given to refused fields all end here.
  throw json::type_error::create(302, fmt::format("type must be number, but is {}", value.type_name()), &value);
}

void ReadValue(const json& value, std::optional<uint64_t>& field, Booleans booleans) {
  field = ToNumber<uint64_t>(value, booleans);
}

void ReadValue(const json& value, std::optional<int32_t>& field, Booleans booleans) {
  field = ToNumber<int32_t>(value, booleans);
}

void ReadValue(const json& value, std::optional<std::string>& field, Booleans) {
  field = value.get<std::string>();
}

void ReadValue(const json& value, std::optional<std::vector<std::string>>& field, Booleans) {
  field = value.get<std::vector<std::string>>();
}

}  // namespace

void from_json(const json& value, InstallConfig& config) {
  // A non-object, null included, keeps every current value instead of throwing.
  if (!value.is_object()) return;
  ForEachField(config, [&value](const char* key, auto& field, Booleans booleans) {
    const auto found = value.find(key);
    // The generic lambda's field type selects the ReadValue overload at compile time for each
    // table row.
    if (found != value.end()) ReadValue(*found, field, booleans);
  });
}

void to_json(json& out, const InstallConfig& config) {
  out = json::object();
  ForEachField(config, [&out](const char* key, const auto& field, Booleans) {
    // An empty optional is skipped, so its key is left out rather than written as null.
    if (field) out[key] = *field;
  });
}
