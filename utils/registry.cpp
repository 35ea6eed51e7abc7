#include "utils/registry.h"

#include "utils/text.h"

namespace utils {
namespace {

namespace reg = platform::registry;
using reg::Status;

// The system takes names as NUL-terminated texts: it never sees past an embedded NUL.
std::wstring_view UpToNul(std::wstring_view text) { return text.substr(0, text.find(L'\0')); }

std::string NameOf(std::wstring_view text) { return WideToUtf8(UpToNul(text)); }

struct Key {
  reg::Backend& hive;
  std::string path;
};

Key Locate(HKEY root, std::wstring_view path) { return Key{reg::HiveFor(root), reg::ResolvePath(root, NameOf(path))}; }

// Opens the key for writing, creating it when missing; the second open covers a key that
// another writer created meanwhile.
bool OpenOrCreateForWrite(const Key& key) {
  return key.hive.OpenKey(key.path, true) == Status::kOk || key.hive.CreateKey(key.path) == Status::kOk ||
         key.hive.OpenKey(key.path, true) == Status::kOk;
}

bool IsString(uint32_t type) { return type == reg::REG_SZ || type == reg::REG_EXPAND_SZ; }

std::vector<uint8_t> EncodeString(std::wstring_view text) {
  const std::u16string units = WideToUtf16(text);
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * (units.size() + 1));
  for (char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

Status DeleteTree(reg::Backend& hive, const std::string& path) {
  if (hive.DeleteKey(path) == Status::kOk) return Status::kOk;
  if (Status status = hive.OpenKey(path, false); status != Status::kOk) {
    return status == Status::kNotFound ? Status::kOk : status;
  }

  const std::string prefix = (!path.empty() && path.back() == '\\') ? path : path + '\\';
  // Always index 0: deleting a child moves the next one to the front.
  std::string child;
  while (hive.EnumSubkey(path, 0, child) == Status::kOk) {
    if (Status status = DeleteTree(hive, prefix + child); status != Status::kOk) return status;
  }
  return hive.DeleteKey(path);
}

}  // namespace

std::wstring RegReadString(HKEY root, std::wstring_view key, std::wstring_view name, std::wstring_view fallback) {
  const std::wstring fallback_text(UpToNul(fallback));
  const Key k = Locate(root, key);
  // The query fails alike for a key that is missing or may not be read: no separate open.
  reg::RawValue value;
  if (k.hive.QueryValue(k.path, NameOf(name), value) != Status::kOk) return fallback_text;
  // Only whole UTF-16 units that end in a NUL make a text (a lone NUL is the empty text).
  const std::vector<uint8_t>& data = value.data;
  if (!IsString(value.type) || data.size() < 2 || data.size() % 2 != 0) return fallback_text;
  if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return fallback_text;

  std::u16string units;
  units.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return Utf16ToWide(units);
}

std::optional<uint64_t> RegReadQword(HKEY root, std::wstring_view key, std::wstring_view name) {
  const Key k = Locate(root, key);
  reg::RawValue value;
  if (k.hive.QueryValue(k.path, NameOf(name), value) != Status::kOk) return std::nullopt;
  // The value is read into an 8-byte buffer that starts at 0: a longer one does not fit.
  if (value.type != reg::REG_QWORD || value.data.size() > 8) return std::nullopt;
  uint64_t number = 0;
  for (size_t i = 0; i < value.data.size(); ++i) number |= static_cast<uint64_t>(value.data[i]) << (8 * i);
  return number;
}

bool RegWriteString(HKEY root, std::wstring_view key, std::wstring_view name, std::wstring_view text) {
  const Key k = Locate(root, key);
  if (!OpenOrCreateForWrite(k)) return false;
  if (name.empty() && text.empty()) return true;
  if (text.data() == nullptr) return false;
  return k.hive.SetValue(k.path, NameOf(name), reg::RawValue{reg::REG_SZ, EncodeString(text)}) == Status::kOk;
}

bool RegWriteQword(HKEY root, std::wstring_view key, std::wstring_view name, uint64_t value) {
  const Key k = Locate(root, key);
  if (!OpenOrCreateForWrite(k)) return false;
  std::vector<uint8_t> bytes(8);
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return k.hive.SetValue(k.path, NameOf(name), reg::RawValue{reg::REG_QWORD, std::move(bytes)}) == Status::kOk;
}

bool RegDeleteValue(HKEY root, std::wstring_view key, std::wstring_view name) {
  const Key k = Locate(root, key);
  const Status status = k.hive.DeleteValue(k.path, NameOf(name));
  return status == Status::kOk || status == Status::kNotFound;
}

bool RegDeleteTree(HKEY root, std::wstring_view key) { return RegDeleteTreeStatus(root, key) == Status::kOk; }

Status RegDeleteTreeStatus(HKEY root, std::wstring_view key) {
  const Key k = Locate(root, key);
  return DeleteTree(k.hive, k.path);
}

}  // namespace utils
