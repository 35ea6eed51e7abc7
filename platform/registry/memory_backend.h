#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace platform::registry {

// A hive held in memory, for tests: the same behaviour as the SQLite hive, plus keys that refuse
// reading or writing the way a key with a restrictive security descriptor does.
class MemoryBackend : public Backend {
 public:
  MemoryBackend();
  ~MemoryBackend() override;

  // From now on OpenKey for reading, QueryValue, EnumSubkey and ListValues on the key at `path`
  // give kAccessDenied (when the key exists).
  void DenyReads(std::string_view path);
  // From now on OpenKey for writing, CreateKey, SetValue, DeleteKey and DeleteValue on the key
  // at `path` give kAccessDenied. The key need not exist yet: CreateKey cannot make it either.
  void DenyWrites(std::string_view path);
  // From now on SetValue and DeleteValue of the value `name` of the key at `path` give
  // kAccessDenied; the key and its other values stay writable, and the key may be deleted (a
  // whole-key denial refuses the delete too).
  void DenyValueWrites(std::string_view path, std::string_view name);

  Status OpenKey(std::string_view path, bool for_write) override;
  Status CreateKey(std::string_view path) override;
  Status DeleteKey(std::string_view path) override;
  Status EnumSubkey(std::string_view path, size_t index, std::string& name) override;
  Status ListValues(std::string_view path, std::vector<NamedValue>& values) override;
  Status QueryValue(std::string_view path, std::string_view name, RawValue& value) override;
  Status SetValue(std::string_view path, std::string_view name, const RawValue& value) override;
  Status DeleteValue(std::string_view path, std::string_view name) override;

 private:
  struct Node {
    std::string name;
    std::map<std::string, std::unique_ptr<Node>> children;  // by folded name
    std::vector<NamedValue> values;                          // in the order first written
  };
  enum class Access { kRead, kWrite };

  // The existing key at `path` that may be used for `access`; kNotFound, kAccessDenied or
  // kError (invalid path) otherwise.
  Status Find(std::string_view path, Access access, Node*& node);
  bool Denied(std::string_view path, Access access) const;
  bool ValueDenied(std::string_view path, std::string_view name) const;

  std::mutex mutex_;
  Node root_;
  std::set<std::string> denied_reads_;   // folded key paths
  std::set<std::string> denied_writes_;
  std::set<std::pair<std::string, std::string>> denied_value_writes_;  // folded key path, name
};

}  // namespace platform::registry
