#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sevenzip/archive_interfaces.h"

namespace platform::sevenzip {

class Library;

// Writes new archives of one format with a loaded Library, with the library's default settings
// and no password. Writes may run at the same time, on any threads, also with one writer.
class ArchiveWriter {
 public:
  // A writer for the library's format `format` ("7z"). Throws Error (kUnknownFormat).
  // `library` outlives the writer.
  ArchiveWriter(const Library& library, std::string_view format);

  // Writes a new archive at `archive` that holds each of `files`, in this order, under its base
  // name. Each must be a regular file (a link is refused, never followed). The archive is written
  // under a fresh temporary name in its folder and renamed to `archive` only when complete, so a
  // failure leaves nothing behind and a reader never sees half an archive. Throws Error:
  // kInputFileFailed for a file that cannot be packed, kArchiveWriteFailed for an archive that
  // cannot be written.
  void Write(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& files) const;

 private:
  const Library& library_;
  std::string format_;
  abi::Guid class_id_;
};

}  // namespace platform::sevenzip
