/*
 * Keeps firewall rules as keys in the machine hive of the registry. A FirewallRule holds only its
 * key's path and reads or writes values through Hive() on every call, so nothing is cached between
 * calls. Values are encoded here: strings as little-endian UTF-16 ending in a NUL unit (REG_SZ),
 * numbers as 8 little-endian bytes (REG_QWORD). The Parse helpers undo these encodings and reject
 * a wrong type or length.
 */
#include "platform/desktop/firewall_record.h"

#include <utility>
#include <vector>

#include "platform/unicode/unicode.h"

namespace platform::desktop {
namespace {

using registry::RawValue;
using registry::Status;

constexpr std::string_view kApplicationName = "ApplicationName";
constexpr std::string_view kEnabled = "Enabled";

registry::Backend& Hive() { return registry::HiveFor(registry::Root::kLocalMachine); }

// The rule's key, for a name that can be one key name.
std::optional<std::string> RulePath(std::wstring_view name) {
  // A backslash would split the name across nested keys. Such names give no path, and so do empty
  // names and names with a NUL.
  if (name.empty() || name.find(L'\\') != std::wstring_view::npos ||
      name.find(L'\0') != std::wstring_view::npos) {
    return std::nullopt;
  }
  return std::string(kFirewallRulesKey) + "\\" + unicode::WideToUtf8(name);
}

RawValue StringValue(std::wstring_view text) {
  RawValue value{registry::REG_SZ, {}};
  // Each UTF-16 unit goes low byte first, so 'A' (0x0041) becomes 41 00. Two zero bytes then end
  // the value, so "AB" takes 6 bytes.
  for (char16_t unit : unicode::WideToUtf16(text)) {
    value.data.push_back(static_cast<uint8_t>(unit & 0xFF));
    value.data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

RawValue NumberValue(uint64_t number) {
  RawValue value{registry::REG_QWORD, std::vector<uint8_t>(8)};
  // Little-endian, so 1 becomes 01 00 00 00 00 00 00 00.
  for (size_t i = 0; i < 8; ++i) value.data[i] = static_cast<uint8_t>(number >> (8 * i));
  return value;
}

// A REG_SZ that ends in its NUL, up to its first NUL.
std::optional<std::wstring> ParseString(const RawValue& value) {
  const std::vector<uint8_t>& data = value.data;
  // An odd length or a missing final NUL unit is refused. The 2-byte value 00 00 parses as an
  // empty string.
  if (value.type != registry::REG_SZ || data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return std::nullopt;
  std::u16string units;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    // Units after the first NUL are dropped, so the bytes 41 00 00 00 42 00 00 00 give "A".
    if (unit == 0) break;
    units.push_back(unit);
  }
  return unicode::Utf16ToWide(units);
}

// An 8-byte REG_QWORD.
std::optional<uint64_t> ParseNumber(const RawValue& value) {
  if (value.type != registry::REG_QWORD || value.data.size() != 8) return std::nullopt;
  uint64_t number = 0;
  for (size_t i = 0; i < 8; ++i) number |= static_cast<uint64_t>(value.data[i]) << (8 * i);
  return number;
}

}  // namespace

bool FirewallRule::GetApplicationName(std::optional<std::wstring>& name) const {
  RawValue value;
  const Status status = Hive().QueryValue(path_, kApplicationName, value);
  // A missing value in a key that does exist means the rule names no program, which is a success
  // with an empty name. A missing key falls through and fails.
  if (status == Status::kNotFound && Hive().OpenKey(path_, false) == Status::kOk) {
    name.reset();
    return true;
  }
  if (status != Status::kOk) return false;
  std::optional<std::wstring> text = ParseString(value);
  if (!text) return false;
  name = std::move(text);
  return true;
}

bool FirewallRule::SetApplicationName(std::wstring_view name) {
  return Hive().SetValue(path_, kApplicationName, StringValue(name)) == Status::kOk;
}

bool FirewallRule::GetEnabled(bool& enabled) const {
  RawValue value;
  if (Hive().QueryValue(path_, kEnabled, value) != Status::kOk) return false;
  const std::optional<uint64_t> number = ParseNumber(value);
  if (!number) return false;
  // Any non-zero number counts as enabled, not only 1.
  enabled = *number != 0;
  return true;
}

bool FirewallRule::SetEnabled(bool enabled) {
  return Hive().SetValue(path_, kEnabled, NumberValue(enabled ? 1 : 0)) == Status::kOk;
}

std::optional<FirewallRules> FirewallRules::Open() {
  const Status status = Hive().OpenKey(kFirewallRulesKey, false);
  // A missing rules key still gives a collection, in which Item finds nothing. Only other failures
  // give none.
  if (status != Status::kOk && status != Status::kNotFound) return std::nullopt;
  return FirewallRules();
}

std::optional<FirewallRule> FirewallRules::Item(std::wstring_view name) const {
  std::optional<std::string> path = RulePath(name);
  // Only checks that the key opens; the values are read later, by each getter.
  if (!path || Hive().OpenKey(*path, false) != Status::kOk) return std::nullopt;
  return FirewallRule(std::move(*path));
}

bool FirewallRules::Add(const NewFirewallRule& rule) {
  const std::optional<std::string> path = RulePath(rule.name);
  if (!path || Hive().CreateKey(*path) != Status::kOk) return false;
  registry::Backend& hive = Hive();
  bool ok = true;
  if (rule.application_name) {
    ok = hive.SetValue(*path, kApplicationName, StringValue(*rule.application_name)) == Status::kOk;
  } else {
    const Status status = hive.DeleteValue(*path, kApplicationName);
    ok = status == Status::kOk || status == Status::kNotFound;
  }
  const std::pair<std::string_view, uint64_t> numbers[] = {
      {"Action", rule.action},     {"Direction", rule.direction}, {"Protocol", rule.protocol},
      {"Profiles", rule.profiles}, {kEnabled, rule.enabled ? 1 : 0},
  };
  for (const auto& [name, number] : numbers) {
    // Because the SetValue call comes before "&& ok", every property is still written after a
    // failure, while one failure keeps the result false.
    ok = hive.SetValue(*path, name, NumberValue(number)) == Status::kOk && ok;
  }
  return ok;
}

bool FirewallRules::Remove(std::wstring_view name) {
  const std::optional<std::string> path = RulePath(name);
  return path && Hive().DeleteKey(*path) == Status::kOk;
}

}  // namespace platform::desktop
