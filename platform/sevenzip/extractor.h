#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sevenzip/archive_interfaces.h"

namespace platform::sevenzip {

class Library;

// Extracts archives of one format with a loaded Library. Extractions may run at the same time,
// on any threads, also with one Extractor.
class Extractor {
 public:
  // An extractor for the library's format `format` ("7z", "zip"). Throws Error (kUnknownFormat).
  // `library` outlives the extractor.
  Extractor(const Library& library, std::string_view format);

  // Extracts every item of `archive` into `folder`, which is made when missing. Items stay inside
  // `folder` (see OutputTree); refused and failed items are left out (a failed item's file is
  // removed) and extraction goes on with the next one. Throws Error: for an archive that cannot
  // be opened or read, an output folder that cannot be made, and, at the end, for the failed
  // items (kItemsFailed, each one named with its reason).
  void Extract(const std::filesystem::path& archive, const std::filesystem::path& folder) const;

 private:
  const Library& library_;
  std::string format_;
  abi::Guid class_id_;
};

}  // namespace platform::sevenzip
