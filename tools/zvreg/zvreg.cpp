// zvreg: looks at and changes the registry hives of the installation under ZERIVIVO_ROOT, for
// people debugging an install (the port has no registry editor).
#include <fmt/core.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace reg = platform::registry;

// Printed by Usage and again after a VALUE that Encode rejects.
constexpr const char* kUsage =
    "usage: zvreg list ROOT [KEY]\n"
    "       zvreg get ROOT KEY [NAME]\n"
    "       zvreg set ROOT KEY NAME sz|qword|dword VALUE\n"
    "       zvreg delete ROOT KEY\n"
    "ROOT is HKLM, HKCU or HKCR; KEY joins names with \\; an empty NAME is the default value.\n";

// Status 1 is a registry operation that failed; status 2 is a wrong command line or unusable
// names.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Ties the names accepted for ROOT to a hive handle; long_name starts every key name the tool
// prints.
struct RootName {
  const char* short_name;
  const char* long_name;
  HKEY root;
};

// FindRoot searches these in order and accepts either the short or the long name of each.
constexpr RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

// Only ASCII a-z change, so any other byte, including UTF-8 sequences, is kept as given.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Matching ignores ASCII case: "hklm" and "hkey_current_user" both match. Null for any other name,
// which main reports before printing the usage.
const RootName* FindRoot(std::string_view name) {
  const std::string upper = Upper(name);
  for (const RootName& root : kRoots) {
    if (upper == root.short_name || upper == root.long_name) return &root;
  }
  return nullptr;
}

// Types without a name here print as their number, e.g. "type 7".
std::string TypeName(uint32_t type) {
  switch (type) {
    case reg::REG_NONE:
      return "REG_NONE";
    case reg::REG_SZ:
      return "REG_SZ";
    case reg::REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case reg::REG_BINARY:
      return "REG_BINARY";
    case reg::REG_DWORD:
      return "REG_DWORD";
    case reg::REG_QWORD:
      return "REG_QWORD";
    default:
      return fmt::format("type {}", type);
  }
}

std::string Hex(const std::vector<uint8_t>& data) {
  return utils::BytesToHex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Byte i lands at bit 8*i, so {0x01, 0x02, 0x00, 0x00} gives 513. Callers pass exactly 4 or 8
// bytes, so no shift reaches 64.
uint64_t LittleEndian(const std::vector<uint8_t>& data) {
  uint64_t number = 0;
  for (size_t i = 0; i < data.size(); ++i) number |= static_cast<uint64_t>(data[i]) << (8 * i);
  return number;
}

// The value as a person reads it. Data that does not fit its type is shown as hexadecimal bytes.
std::string DecodedValue(const reg::RawValue& value) {
  const std::vector<uint8_t>& data = value.data;
  switch (value.type) {
    case reg::REG_SZ:
    case reg::REG_EXPAND_SZ: {
      // UTF-16LE text with its terminator: an even length of at least two, ending in a zero unit.
      // "A" is stored as 41 00 00 00.
      const bool well_formed = data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 2] == 0 &&
                               data[data.size() - 1] == 0;
      if (!well_formed) return fmt::format("(not a NUL-terminated UTF-16 text) {}", Hex(data));
      std::u16string units;
      // Reading stops at the first zero unit, so text after an embedded NUL is not shown.
      for (size_t i = 0; i + 1 < data.size(); i += 2) {
        // The low byte comes first in each unit.
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
      }
      return utils::WideToUtf8(utils::Utf16ToWide(units));
    }
    case reg::REG_DWORD:
      // A DWORD or QWORD of the wrong length leaves the switch and is shown as hexadecimal.
      if (data.size() != 4) break;
      return std::to_string(LittleEndian(data));
    case reg::REG_QWORD:
      if (data.size() != 8) break;
      return std::to_string(LittleEndian(data));
    default:
      break;
  }
  return Hex(data);
}

// An empty key names the root itself, e.g. "HKEY_LOCAL_MACHINE".
std::string FullName(const RootName& root, std::string_view key) {
  return key.empty() ? std::string(root.long_name) : fmt::format("{}\\{}", root.long_name, key);
}

int Fail(std::string_view what, reg::Status status) {
  fmt::print(stderr, "zvreg: {}: {}\n", what, reg::StatusText(status));
  return kExitFailed;
}

// Prints the key, then one line per value, then the full name of each subkey. Enumeration runs
// index 0, 1, 2... and ends at the first status other than kOk.
int List(const RootName& root, std::string_view key) {
  reg::Backend& hive = reg::HiveFor(root.root);
  const std::string path = reg::ResolvePath(root.root, key);
  std::vector<reg::NamedValue> values;
  if (reg::Status status = hive.ListValues(path, values); status != reg::Status::kOk) {
    return Fail(FullName(root, key), status);
  }
  fmt::print("{}\n", FullName(root, key));
  for (const reg::NamedValue& value : values) {
    fmt::print("    {}    {}    {}\n", value.name.empty() ? "(Default)" : value.name, TypeName(value.value.type),
               DecodedValue(value.value));
  }
  // Adds the separator only when the key lacks one, so "Software" and "Software\" both list
  // children as "Software\<child>".
  const std::string prefix = (key.empty() || key.back() == '\\') ? std::string(key) : std::string(key) + '\\';
  std::string child;
  for (size_t i = 0; hive.EnumSubkey(path, i, child) == reg::Status::kOk; ++i) {
    fmt::print("{}\n", FullName(root, prefix + child));
  }
  return 0;
}

// An empty name reads the key's default value.
int Get(const RootName& root, std::string_view key, std::string_view name) {
  reg::RawValue value;
  const reg::Status status = reg::HiveFor(root.root).QueryValue(reg::ResolvePath(root.root, key), name, value);
  if (status != reg::Status::kOk) return Fail(fmt::format("{} value \"{}\"", FullName(root, key), name), status);
  fmt::print("{}\n", DecodedValue(value));
  return 0;
}

// A number in decimal or, after "0x", hexadecimal, no larger than `max`.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
  // "0x" alone is not hexadecimal here; it falls to the decimal check and fails there.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // The digits are checked first because strtoull also accepts spaces, signs and prefixes that
  // this format refuses.
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return std::nullopt;
  }
  errno = 0;
  const unsigned long long number = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // ERANGE catches values above 2^64-1, and `max` catches values past the type, e.g. 4294967296
  // for a DWORD.
  if (errno == ERANGE || number > max) return std::nullopt;
  return number;
}

// Lowest byte first, truncated to `size`: 513 with size 4 gives 01 02 00 00.
std::vector<uint8_t> LittleEndianBytes(uint64_t number, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * i));
  return bytes;
}

// The raw form of VALUE for the type word; empty when the word or the number is invalid.
std::optional<reg::RawValue> Encode(std::string_view type, const std::string& text) {
  if (type == "sz") {
    // Each UTF-16 unit is stored low byte first. The two zero bytes added after them are the
    // terminator that DecodedValue requires.
    const std::u16string units = utils::WideToUtf16(utils::Utf8ToWide(text));
    reg::RawValue value{reg::REG_SZ, {}};
    for (char16_t unit : units) {
      value.data.push_back(static_cast<uint8_t>(unit & 0xFF));
      value.data.push_back(static_cast<uint8_t>(unit >> 8));
    }
    value.data.insert(value.data.end(), {0, 0});
    return value;
  }
  if (type == "qword") {
    if (std::optional<uint64_t> number = ParseNumber(text, UINT64_MAX)) {
      return reg::RawValue{reg::REG_QWORD, LittleEndianBytes(*number, 8)};
    }
  } else if (type == "dword") {
    if (std::optional<uint64_t> number = ParseNumber(text, UINT32_MAX)) {
      return reg::RawValue{reg::REG_DWORD, LittleEndianBytes(*number, 4)};
    }
  }
  return std::nullopt;
}

// Text counts as UTF-8 only when converting it to wide and back returns the same bytes.
bool IsUtf8(std::string_view text) { return utils::WideToUtf8(utils::Utf8ToWide(text)) == text; }

// Key and value names that a change may use: UTF-8, as every reader of the hive expects, and a
// key below the hive's root. Prints why not and gives false otherwise.
bool NamesUsable(std::string_view key, std::string_view name) {
  if (!IsUtf8(key) || !IsUtf8(name)) {
    fmt::print(stderr, "zvreg: key and value names must be UTF-8 text\n");
    return false;
  }
  // Refused here only when SplitKeyPath yields an empty list of names.
  const std::optional<std::vector<std::string>> names = reg::SplitKeyPath(key);
  if (names && names->empty()) {
    fmt::print(stderr, "zvreg: refusing to change the root of a hive; name a key\n");
    return false;
  }
  return true;
}

// Everything is checked before the hive is touched, so a bad VALUE changes nothing. The key is
// created first so that SetValue has a key to write into.
int Set(const RootName& root, std::string_view key, std::string_view name, std::string_view type,
        const std::string& text) {
  if (!NamesUsable(key, name)) return kExitUsage;
  std::optional<reg::RawValue> value = Encode(type, text);
  if (!value) {
    fmt::print(stderr, "zvreg: \"{}\" is not a valid {} value\n{}", text, type, kUsage);
    return kExitUsage;
  }
  reg::Backend& hive = reg::HiveFor(root.root);
  const std::string path = reg::ResolvePath(root.root, key);
  if (reg::Status status = hive.CreateKey(path); status != reg::Status::kOk) return Fail(FullName(root, key), status);
  if (reg::Status status = hive.SetValue(path, name, *value); status != reg::Status::kOk) {
    return Fail(fmt::format("{} value \"{}\"", FullName(root, key), name), status);
  }
  return 0;
}

int Delete(const RootName& root, std::string_view key) {
  if (!NamesUsable(key, "")) return kExitUsage;
  // The cause of a failure, when the hive itself cannot be changed; the deletion tells only
  // whether everything went.
  const reg::Status status = reg::HiveFor(root.root).OpenKey(reg::ResolvePath(root.root, key), true);
  // A missing key is let through; RegDeleteTree's result then decides the exit status.
  if (status != reg::Status::kOk && status != reg::Status::kNotFound) return Fail(FullName(root, key), status);
  if (!utils::RegDeleteTree(root.root, utils::Utf8ToWide(key))) {
    fmt::print(stderr, "zvreg: {} could not be deleted entirely\n", FullName(root, key));
    return kExitFailed;
  }
  return 0;
}

int Usage() {
  fmt::print(stderr, "{}", kUsage);
  return kExitUsage;
}

}  // namespace

// args leaves out the program name, so args[0] is the command and args[1] the root. The root is
// checked before the command.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return Usage();
  const std::string& command = args[0];
  const RootName* root = FindRoot(args[1]);
  if (root == nullptr) {
    fmt::print(stderr, "zvreg: unknown root \"{}\"\n", args[1]);
    return Usage();
  }
  // With no KEY the root itself is used, so "list HKCU" lists the hive's top.
  const std::string key = args.size() > 2 ? args[2] : "";

  // Each command takes its exact number of arguments: list 2-3, get 3-4, set 6, delete 3. Any
  // other count prints the usage.
  if (command == "list" && args.size() <= 3) return List(*root, key);
  if (command == "get" && (args.size() == 3 || args.size() == 4)) return Get(*root, key, args.size() == 4 ? args[3] : "");
  if (command == "set" && args.size() == 6) return Set(*root, key, args[3], args[4], args[5]);
  if (command == "delete" && args.size() == 3) return Delete(*root, key);
  return Usage();
}
