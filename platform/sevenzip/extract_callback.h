#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sevenzip/archive_interfaces.h"
#include "platform/sevenzip/com_object.h"
#include "platform/sevenzip/error.h"

namespace platform::sevenzip {

class Library;
class OutputTree;

// Receives one extraction (IInArchive::Extract of every item) and writes it into an OutputTree:
// the library asks for each item's stream, writes its bytes, and reports the item's result.
// Refused items (unsafe names, link entries, encrypted items) are not written; an item whose
// result is not OK, or that cannot be created or written, is reported and its file removed;
// extraction goes on with the next item. The library calls one method at a time, from its own
// threads; no method throws.
//
// The callback is also the output stream of the item being extracted.
class ExtractCallback final : public abi::IArchiveExtractCallback, public abi::ISequentialOutStream {
 public:
  // `archive` is open and holds `item_count` items; all three outlive the extraction.
  ExtractCallback(const Library& library, abi::IInArchive& archive, OutputTree& tree, uint32_t item_count);

  // The items that were not extracted, in archive order, once Extract has returned
  // `extract_result`: items reported failed, and items that never got a good result.
  std::vector<FailedItem> Finish(abi::Result extract_result);

  abi::Result QueryInterface(const abi::Guid& iid, void** out) override;
  uint32_t AddRef() override { return refs_.Add(); }
  uint32_t Release() override { return refs_.Release(this); }

  abi::Result SetTotal(uint64_t total) override;
  abi::Result SetCompleted(const uint64_t* completed) override;
  abi::Result GetStream(uint32_t index, abi::ISequentialOutStream** out, int32_t ask_mode) override;
  abi::Result PrepareOperation(int32_t ask_mode) override;
  abi::Result SetOperationResult(int32_t result) override;

  abi::Result Write(const void* data, uint32_t size, uint32_t* processed) override;

 private:
  friend class RefCount;
  ~ExtractCallback();

  enum class State : uint8_t { kPending, kDone, kFailed };

  // The item between GetStream and SetOperationResult.
  struct Current {
    bool active = false;
    uint32_t index = 0;
    std::vector<std::string> parts;
    bool skipped = false;  // the library asked to test or skip it, not to extract it
    int fd = -1;           // the file being written
    std::string failure;  // why the item fails, empty while it does not
  };

  void StartItem(uint32_t index, int32_t ask_mode, abi::ISequentialOutStream** out);
  void EndItem(const std::string& failure_if_none);
  std::string ItemName(uint32_t index) const;

  RefCount refs_;
  const Library& library_;
  abi::IInArchive& archive_;
  OutputTree& tree_;
  // One state per item: the library holds every item already, so the count is no mere claim.
  std::vector<State> states_;
  std::vector<std::pair<uint32_t, std::string>> failures_;  // index and reason
  Current current_;
};

}  // namespace platform::sevenzip
