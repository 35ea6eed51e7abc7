#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sevenzip/archive_interfaces.h"
#include "platform/sevenzip/com_object.h"

namespace platform::sevenzip {

class Library;

// One file that goes into a new archive, as it stood when the list was made.
struct PackedFile {
  std::filesystem::path path;
  std::string name;  // the item's name in the archive (UTF-8)
  uint64_t size = 0;
  uint64_t mtime = 0;  // 100-ns units since 1601-01-01 UTC
  mode_t mode = 0;
};

// Answers IOutArchive::UpdateItems for a new archive of `files`: every item is new, a regular
// file with its name, size, time and Unix mode, and its content is read from its path (opened
// without following a link; it must still be a regular file). The library may call from its
// own threads; calls are serialised here and none throws.
class UpdateCallback final : public abi::IArchiveUpdateCallback {
 public:
  // `library` outlives the callback.
  UpdateCallback(const Library& library, std::vector<PackedFile> files);

  // Why packing failed, after UpdateItems: the first file that could not be read or an item
  // the library reported failed; empty when every item went in.
  std::string failure() const;

  abi::Result QueryInterface(const abi::Guid& iid, void** out) override;
  uint32_t AddRef() override { return refs_.Add(); }
  uint32_t Release() override { return refs_.Release(this); }

  abi::Result SetTotal(uint64_t total) override;
  abi::Result SetCompleted(const uint64_t* completed) override;
  abi::Result GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_props,
                                uint32_t* index_in_archive) override;
  abi::Result GetProperty(uint32_t index, uint32_t prop_id, abi::PropVariant* value) override;
  abi::Result GetStream(uint32_t index, abi::ISequentialInStream** in) override;
  abi::Result SetOperationResult(int32_t result) override;

 private:
  friend class RefCount;
  ~UpdateCallback() = default;

  void Fail(std::string why);

  RefCount refs_;
  const Library& library_;
  const std::vector<PackedFile> files_;

  mutable std::mutex mutex_;  // guards what follows
  uint32_t current_ = 0;      // the item whose stream was handed out last
  std::string failure_;
};

}  // namespace platform::sevenzip
