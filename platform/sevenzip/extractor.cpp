/*
 * Opens an archive file through the library and extracts all its items into a folder. Extract
 * opens and checks the descriptor, wraps it in a FileInStream, and opens it with an OpenCallback
 * that detects encrypted headers. It then checks the open result and the archive's error flags,
 * makes the output folder, and runs one extraction with an ExtractCallback writing into an
 * OutputTree. Finish must run before the archive is closed, since it reads item names from it.
 * Failed items are reported ahead of the library's own result.
 */
#include "platform/sevenzip/extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/sevenzip/com_object.h"
#include "platform/sevenzip/error.h"
#include "platform/sevenzip/extract_callback.h"
#include "platform/sevenzip/file_in_stream.h"
#include "platform/sevenzip/library.h"
#include "platform/sevenzip/output_tree.h"

namespace platform::sevenzip {
namespace {

// Asked by the library while it opens an archive. It offers a password interface only to learn
// that the headers are encrypted; it gives no password.
class OpenCallback final : public abi::IArchiveOpenCallback, public abi::ICryptoGetTextPassword {
 public:
  abi::Result QueryInterface(const abi::Guid& iid, void** out) override {
    if (iid == abi::kIUnknown.id || iid == abi::kIArchiveOpenCallback.id) {
      *out = static_cast<abi::IArchiveOpenCallback*>(this);
    } else if (iid == abi::kICryptoGetTextPassword.id) {
      *out = static_cast<abi::ICryptoGetTextPassword*>(this);
    } else {
      *out = nullptr;
      return abi::kNoInterface;
    }
    AddRef();
    return abi::kOk;
  }
  uint32_t AddRef() override { return refs_.Add(); }
  uint32_t Release() override { return refs_.Release(this); }
  abi::Result SetTotal(const uint64_t*, const uint64_t*) override { return abi::kOk; }
  abi::Result SetCompleted(const uint64_t*, const uint64_t*) override { return abi::kOk; }
  // Refuses with kAbort and remembers the request, so Extract reports encrypted headers instead of
  // passing on the library's result.
  abi::Result CryptoGetTextPassword(wchar_t** password) override {
    *password = nullptr;
    password_asked_ = true;
    return abi::kAbort;
  }

  bool password_asked() const { return password_asked_; }

 private:
  friend class sevenzip::RefCount;
  ~OpenCallback() = default;

  RefCount refs_;
  bool password_asked_ = false;
};

// Names are joined in table order, e.g. the headers and CRC flags give "headers error, CRC error".
// Unknown bits add nothing.
std::string ErrorFlagsText(uint32_t flags) {
  static constexpr std::pair<uint32_t, const char*> kNames[] = {
      {abi::kErrorIsNotArc, "not an archive"},
      {abi::kErrorHeaders, "headers error"},
      {abi::kErrorEncryptedHeaders, "encrypted headers error"},
      {abi::kErrorUnavailableStart, "start unavailable"},
      {abi::kErrorUnconfirmedStart, "start unconfirmed"},
      {abi::kErrorUnexpectedEnd, "unexpected end"},
      {abi::kErrorDataAfterEnd, "data after the end"},
      {abi::kErrorUnsupportedMethod, "unsupported method"},
      {abi::kErrorUnsupportedFeature, "unsupported feature"},
      {abi::kErrorData, "data error"},
      {abi::kErrorCrc, "CRC error"},
  };
  std::string text;
  for (const auto& [flag, name] : kNames) {
    if ((flags & flag) == 0) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Example: two items give "a (CRC error); b (unsafe name)".
std::string FailedItemsText(const std::vector<FailedItem>& items) {
  std::string text;
  for (const FailedItem& item : items) {
    if (!text.empty()) text += "; ";
    text += fmt::format("{} ({})", item.name, item.reason);
  }
  return text;
}

}  // namespace

Extractor::Extractor(const Library& library, std::string_view format)
    : library_(library), format_(format), class_id_(library.FormatClassId(format)) {}

void Extractor::Extract(const std::filesystem::path& archive, const std::filesystem::path& folder) const {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw Error(ErrorCode::kArchiveOpenFailed, fmt::format("cannot open archive {}: {}", archive.string(), std::strerror(errno)));
  }
  struct stat st {};
  // The descriptor is closed here because no stream owns it yet. From the next line on, the
  // FileInStream closes it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(ErrorCode::kArchiveOpenFailed, fmt::format("archive {} is not a regular file", archive.string()));
  }
  ComPtr<FileInStream> stream(new FileInStream(fd));

  ComPtr<abi::IInArchive> reader = library_.CreateInArchive(class_id_);
  ComPtr<OpenCallback> open_callback(new OpenCallback());
  // A component archive starts at its first byte; nothing is searched for further on.
  const uint64_t max_check_start = 0;
  const abi::Result opened = reader->Open(stream.get(), &max_check_start, open_callback.get());
  // Checked before the open result, so encrypted headers are never reported as kNotAnArchive.
  if (open_callback->password_asked()) {
    throw Error(ErrorCode::kArchiveEncrypted, fmt::format("archive {} has encrypted headers", archive.string()));
  }
  Variant flags(library_);
  if (reader->GetArchiveProperty(abi::kpidErrorFlags, flags.out()) != abi::kOk) flags.out();
  // An archive without error flags counts as having none.
  const uint32_t error_flags = flags.AsUInt32().value_or(0);
  // Either an open failure or any error flag refuses the archive, and the flags name the reason
  // when set.
  if (opened != abi::kOk || error_flags != 0) {
    const std::string why = error_flags != 0 ? ErrorFlagsText(error_flags) : "not accepted by the library";
    throw Error(ErrorCode::kNotAnArchive, fmt::format("archive {} is not a readable {} archive: {}", archive.string(), format_, why));
  }
  uint32_t item_count = 0;
  if (reader->GetNumberOfItems(&item_count) != abi::kOk) {
    throw Error(ErrorCode::kLibraryCallFailed, fmt::format("the items of archive {} cannot be counted", archive.string()));
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The folder is opened only after create_directories succeeded, and its descriptor roots the
  // OutputTree.
  const int root_fd = ec ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    const std::string why = ec ? ec.message() : std::strerror(errno);
    throw Error(ErrorCode::kOutputFolderFailed, fmt::format("cannot make the folder {}: {}", folder.string(), why));
  }
  OutputTree tree(root_fd);
  ComPtr<ExtractCallback> callback(new ExtractCallback(library_, *reader.get(), tree, item_count));
  // A null index list with the largest count asks for every item, as ExtractCallback expects.
  const abi::Result extracted =
      reader->Extract(nullptr, std::numeric_limits<uint32_t>::max(), /*test_mode=*/0, callback.get());
  // Finish names items through the archive, so it runs before Close.
  std::vector<FailedItem> failed = callback->Finish(extracted);
  reader->Close();

  // Item failures outrank the library's result: an extraction that stopped also leaves pending
  // items, which are named here.
  if (!failed.empty()) {
    const std::string text = fmt::format("{} of {} items of archive {} not extracted: {}", failed.size(), item_count,
                                         archive.string(), FailedItemsText(failed));
    throw Error(ErrorCode::kItemsFailed, text, std::move(failed));
  }
  // Reached only when every item was extracted but the library still returned an error.
  if (extracted != abi::kOk) {
    throw Error(ErrorCode::kLibraryCallFailed,
                fmt::format("extracting archive {} ended with error {:#010x}", archive.string(), static_cast<uint32_t>(extracted)));
  }
}

}  // namespace platform::sevenzip
