#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace platform::sevenzip {

// What went wrong, as the number an Error carries.
enum class ErrorCode : int {
  kLibraryNotFound = 1,       // no file at the library's path
  kLibraryIsLink = 2,         // the library's path names a symbolic link
  kLibraryUnsafe = 3,         // not a regular file only its owner (root or this user) may change
  kLibraryOpenFailed = 4,     // the library file cannot be opened
  kNoUtf8Locale = 5,          // the library needs a UTF-8 LC_CTYPE and none can be set
  kLibraryLoadFailed = 6,     // the file is no loadable library
  kMissingExport = 7,         // an export this program calls is missing
  kUnsupportedLayout = 8,     // the library's interfaces have another layout
  kUnsupportedVersion = 9,    // the library is older than 7-Zip 23
  kInterfaceMismatch = 10,    // an interface id differs from the library's own
  kUnknownFormat = 11,        // the library has no format of that name
  kArchiveOpenFailed = 12,    // the archive file cannot be opened (missing, unreadable)
  kNotAnArchive = 13,         // the library does not accept the archive, or reports it damaged
  kArchiveEncrypted = 14,     // the archive's headers are encrypted
  kOutputFolderFailed = 15,   // the output folder cannot be made or opened
  kItemsFailed = 16,          // one or more items were not extracted (see failed_items)
  kLibraryCallFailed = 17,    // the library failed a call outside extraction
  kArchiveWriteFailed = 18,   // a new archive cannot be written (its file, or the library failed)
  kInputFileFailed = 19,      // a file to pack is missing, no regular file, or cannot be read
};

struct FailedItem {
  std::string name;    // the item's name as the archive gives it (UTF-8)
  std::string reason;  // e.g. "CRC error", "unsafe name", "cannot create: Permission denied"
};

// The one exception of this layer: a numeric code and a text, plus the failed items of an
// extraction that got under way.
class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& text, std::vector<FailedItem> failed_items = {});

  ErrorCode code() const { return code_; }
  const std::vector<FailedItem>& failed_items() const { return failed_items_; }

 private:
  ErrorCode code_;
  std::vector<FailedItem> failed_items_;
};

}  // namespace platform::sevenzip
