/*
 * Writes the tool's embedded 7-Zip library to disk so it can be loaded. The constructor makes a
 * fresh folder with mkdtemp and writes the resource there as "7z.so". On the first failure it
 * records error_ and stops, and library_ is set only on full success. The destructor removes the
 * whole folder.
 */
#include "tools/sevenzip_copy/sevenzip_copy.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <system_error>

#include "platform/fs/locations.h"
#include "platform/sevenzip/library.h"
#include "utils/resource_file.h"
#include "utils/text.h"

namespace fs = std::filesystem;

SevenZipCopy::SevenZipCopy() {
  const std::optional<fs::path> temp = platform::fs::PrivateTempDir();
  if (!temp) {
    error_ = "no private temporary folder for the 7-Zip library";
    return;
  }
  std::string pattern = (*temp / "7z-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so afterwards `pattern` holds the name of the folder
  // that was actually created.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = fmt::format("cannot make a folder for the 7-Zip library in {}: {}", temp->string(), std::strerror(errno));
    return;
  }
  // folder_ is set before the write so that the destructor also removes the folder when the write
  // fails.
  folder_ = pattern;
  const fs::path library = folder_ / "7z.so";
  const uint32_t written =
      utils::WriteResourceToFile(platform::sevenzip::kLibraryResourceId, utils::Utf8ToWide(library.string()),
                                 utils::Utf8ToWide(platform::sevenzip::kLibraryResourceType));
  // A nonzero return is treated as an errno value for the message.
  if (written != 0) {
    error_ = fmt::format("cannot write the 7-Zip library to {}: {}", library.string(),
                         std::strerror(static_cast<int>(written)));
    return;
  }
  library_ = library;
}

SevenZipCopy::~SevenZipCopy() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}
