/*
 * Keeps a hive as a tree of Nodes under root_. Children sit in a std::map keyed by folded name, so
 * enumeration follows folded-name order, and values sit in a vector searched by folded name. The
 * denial sets also hold folded paths, so any spelling of a key meets the same denial. Every public
 * method takes mutex_ before anything else. Find, Denied and ValueDenied take no lock, so they
 * rely on their caller holding it.
 */
#include "platform/registry/memory_backend.h"

#include <algorithm>
#include <optional>

#include "platform/registry/key_path.h"

namespace platform::registry {
namespace {

// Linear search that folds every stored name on each call. A lookup of "NAME" therefore finds a
// value first written as "Name".
std::vector<NamedValue>::iterator FindValue(std::vector<NamedValue>& values, std::string_view name) {
  const std::string folded = FoldName(name);
  return std::find_if(values.begin(), values.end(),
                      [&](const NamedValue& v) { return FoldName(v.name) == folded; });
}

}  // namespace

MemoryBackend::MemoryBackend() = default;
MemoryBackend::~MemoryBackend() = default;

void MemoryBackend::DenyReads(std::string_view path) {
  std::lock_guard lock(mutex_);
  // A path that SplitKeyPath rejects is dropped without notice. "a\b\" and "A\B" land on the same
  // entry.
  if (std::optional<std::string> folded = FoldKeyPath(path)) denied_reads_.insert(*folded);
}

void MemoryBackend::DenyWrites(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (std::optional<std::string> folded = FoldKeyPath(path)) denied_writes_.insert(*folded);
}

void MemoryBackend::DenyValueWrites(std::string_view path, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (std::optional<std::string> folded = FoldKeyPath(path)) denied_value_writes_.emplace(*folded, FoldName(name));
}

// Matches the pair of folded path and folded name, so spelling differences in either part do not
// escape the denial.
bool MemoryBackend::ValueDenied(std::string_view path, std::string_view name) const {
  std::optional<std::string> folded = FoldKeyPath(path);
  return folded && denied_value_writes_.count({*folded, FoldName(name)}) != 0;
}

bool MemoryBackend::Denied(std::string_view path, Access access) const {
  const std::set<std::string>& denied = access == Access::kRead ? denied_reads_ : denied_writes_;
  std::optional<std::string> folded = FoldKeyPath(path);
  return folded && denied.count(*folded) != 0;
}

// Walks from root_ one folded name at a time. Existence is settled before denial, so a denied key
// that does not exist gives kNotFound. On failure `node` may point at an ancestor, and callers use
// it only after kOk.
Status MemoryBackend::Find(std::string_view path, Access access, Node*& node) {
  std::optional<std::vector<std::string>> names = SplitKeyPath(path);
  if (!names) return Status::kError;
  node = &root_;
  for (const std::string& name : *names) {
    auto child = node->children.find(FoldName(name));
    if (child == node->children.end()) return Status::kNotFound;
    node = child->second.get();
  }
  // Only the exact key is denied; its sub-keys are not covered by the entry.
  return Denied(path, access) ? Status::kAccessDenied : Status::kOk;
}

Status MemoryBackend::OpenKey(std::string_view path, bool for_write) {
  std::lock_guard lock(mutex_);
  Node* node = nullptr;
  return Find(path, for_write ? Access::kWrite : Access::kRead, node);
}

Status MemoryBackend::CreateKey(std::string_view path) {
  std::lock_guard lock(mutex_);
  std::optional<std::vector<std::string>> names = SplitKeyPath(path);
  if (!names) return Status::kError;
  // Only the full path is checked, before the walk. Missing parents are then created without
  // checks, even when a parent's own path is write-denied.
  if (Denied(path, Access::kWrite)) return Status::kAccessDenied;
  Node* node = &root_;
  for (const std::string& name : *names) {
    // operator[] inserts an empty slot for a new name. A new Node takes this call's spelling, and
    // an existing one keeps the spelling it was created with.
    std::unique_ptr<Node>& child = node->children[FoldName(name)];
    if (!child) {
      child = std::make_unique<Node>();
      child->name = name;
    }
    node = child.get();
  }
  return Status::kOk;
}

Status MemoryBackend::DeleteKey(std::string_view path) {
  std::lock_guard lock(mutex_);
  std::optional<std::vector<std::string>> names = SplitKeyPath(path);
  if (!names) return Status::kError;
  // A hive's root key cannot be deleted.
  if (names->empty()) return Status::kAccessDenied;
  Node* node = nullptr;
  if (Status status = Find(path, Access::kWrite, node); status != Status::kOk) return status;
  // Only a key without children may go; its values go with it.
  if (!node->children.empty()) return Status::kHasSubkeys;

  Node* parent = &root_;
  // Find has just shown that every name on the path exists, so at() finds each parent. Erasing the
  // unique_ptr frees the node together with its values.
  for (size_t i = 0; i + 1 < names->size(); ++i) parent = parent->children.at(FoldName((*names)[i])).get();
  parent->children.erase(FoldName(names->back()));
  return Status::kOk;
}

Status MemoryBackend::EnumSubkey(std::string_view path, size_t index, std::string& name) {
  std::lock_guard lock(mutex_);
  Node* node = nullptr;
  if (Status status = Find(path, Access::kRead, node); status != Status::kOk) return status;
  // std::next over a map is linear, so enumerating n children costs about n²/2 steps. Example:
  // children "beta" and "Alpha" fold to BETA and ALPHA, so index 0 gives "Alpha" and index 1 gives
  // "beta".
  if (index >= node->children.size()) return Status::kNotFound;
  name = std::next(node->children.begin(), static_cast<std::ptrdiff_t>(index))->second->name;
  return Status::kOk;
}

Status MemoryBackend::ListValues(std::string_view path, std::vector<NamedValue>& values) {
  std::lock_guard lock(mutex_);
  Node* node = nullptr;
  if (Status status = Find(path, Access::kRead, node); status != Status::kOk) return status;
  // The copy keeps the order in which values were first written.
  values = node->values;
  return Status::kOk;
}

Status MemoryBackend::QueryValue(std::string_view path, std::string_view name, RawValue& value) {
  std::lock_guard lock(mutex_);
  Node* node = nullptr;
  if (Status status = Find(path, Access::kRead, node); status != Status::kOk) return status;
  auto found = FindValue(node->values, name);
  if (found == node->values.end()) return Status::kNotFound;
  value = found->value;
  return Status::kOk;
}

Status MemoryBackend::SetValue(std::string_view path, std::string_view name, const RawValue& value) {
  std::lock_guard lock(mutex_);
  Node* node = nullptr;
  if (Status status = Find(path, Access::kWrite, node); status != Status::kOk) return status;
  // A missing key or a whole-key denial has already returned from Find, so the value denial is
  // checked only after those.
  if (ValueDenied(path, name)) return Status::kAccessDenied;
  auto found = FindValue(node->values, name);
  if (found == node->values.end()) {
    // A new value keeps the caller's spelling. An overwrite replaces type and data but keeps the
    // old spelling and position.
    node->values.push_back(NamedValue{std::string(name), value});
  } else {
    found->value = value;
  }
  return Status::kOk;
}

Status MemoryBackend::DeleteValue(std::string_view path, std::string_view name) {
  std::lock_guard lock(mutex_);
  Node* node = nullptr;
  if (Status status = Find(path, Access::kWrite, node); status != Status::kOk) return status;
  if (ValueDenied(path, name)) return Status::kAccessDenied;
  auto found = FindValue(node->values, name);
  if (found == node->values.end()) return Status::kNotFound;
  node->values.erase(found);
  return Status::kOk;
}

}  // namespace platform::registry
