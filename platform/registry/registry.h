#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A typed key/value store with the Windows registry's data model: hives of keys with sub-keys,
// case-insensitive key and value names, and values kept as raw bytes with their type exactly as
// Windows keeps them (REG_SZ as UTF-16LE with its terminating NUL).
namespace platform::registry {

enum class Root { kLocalMachine, kCurrentUser, kClassesRoot };

// Value types, numbered as on Windows.
enum ValueType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_QWORD = 11,
};

enum class Status {
  kOk,
  kNotFound,      // the key or value does not exist
  kAccessDenied,  // the store refuses this read or write
  kHasSubkeys,    // DeleteKey on a key that still has sub-keys
  kNotAHive,      // the store's file is no hive (another kind of file, or not the hive's tables)
  kLocked,        // another process held the store locked for longer than the wait allows
  kDiskFull,      // the store's file system has no room left for the change
  kError,         // the store failed (I/O, corruption)
};

// The status in words, for messages and log lines ("access denied").
const char* StatusText(Status status);

struct RawValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

struct NamedValue {
  std::string name;
  RawValue value;
};

// One hive. Key paths are UTF-8 names joined with "\" ("" is the hive's root key); names
// compare without regard to case; the empty value name is the key's default value.
class Backend {
 public:
  virtual ~Backend() = default;

  // Whether the key exists and may be read (`for_write`: written).
  virtual Status OpenKey(std::string_view path, bool for_write) = 0;
  // Creates the key and its missing parents; kOk also when it existed.
  virtual Status CreateKey(std::string_view path) = 0;
  // Deletes a key without sub-keys (kHasSubkeys otherwise) and its values.
  virtual Status DeleteKey(std::string_view path) = 0;
  // The name of the sub-key at `index` in name order; kNotFound past the last.
  virtual Status EnumSubkey(std::string_view path, size_t index, std::string& name) = 0;
  virtual Status ListValues(std::string_view path, std::vector<NamedValue>& values) = 0;
  virtual Status QueryValue(std::string_view path, std::string_view name, RawValue& value) = 0;
  // Writes a value into an existing key (kNotFound when the key is missing).
  virtual Status SetValue(std::string_view path, std::string_view name, const RawValue& value) = 0;
  virtual Status DeleteValue(std::string_view path, std::string_view name) = 0;
};

// The backend that serves `root`. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes:
// `ResolvePath` gives the path inside the machine hive.
Backend& HiveFor(Root root);
std::string ResolvePath(Root root, std::string_view path);

// Replaces the backend of the machine or the user hive (tests), or with nullptr goes back to
// the SQLite file of the hive's location.
void SetHiveForTesting(Root root, std::shared_ptr<Backend> backend);

}  // namespace platform::registry
