/*
 * Turns the library's extraction callbacks into files in an OutputTree. GetStream ends any item
 * left open, then StartItem reads the item's properties and decides whether it is refused,
 * skipped, a folder or a file, handing itself back as the item's stream. Write appends to the open
 * descriptor. SetOperationResult calls EndItem, which closes the file, removes it on failure and
 * records the item's state. Finish runs after Extract returns and turns recorded failures and
 * still-pending items into FailedItems in archive order.
 */
#include "platform/sevenzip/extract_callback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "platform/sevenzip/item_path.h"
#include "platform/sevenzip/library.h"
#include "platform/sevenzip/output_tree.h"

namespace platform::sevenzip {
namespace {

// Files without a Unix mode (archives made on Windows).
constexpr mode_t kDefaultFileMode = 0644;

// Result codes without a name are shown as their number, e.g. 42 gives "error 42".
std::string ResultText(int32_t result) {
  switch (result) {
    case abi::kResultUnsupportedMethod: return "unsupported method";
    case abi::kResultDataError: return "data error";
    case abi::kResultCrcError: return "CRC error";
    case abi::kResultUnavailable: return "data unavailable";
    case abi::kResultUnexpectedEnd: return "unexpected end of data";
    case abi::kResultDataAfterEnd: return "data after the end";
    case abi::kResultIsNotArc: return "not an archive";
    case abi::kResultHeadersError: return "headers error";
    case abi::kResultWrongPassword: return "wrong password";
    default: return fmt::format("error {}", result);
  }
}

std::string ErrnoText(const char* what, int error) { return fmt::format("{}: {}", what, std::strerror(error)); }

}  // namespace

ExtractCallback::ExtractCallback(const Library& library, abi::IInArchive& archive, OutputTree& tree, uint32_t item_count)
    : library_(library), archive_(archive), tree_(tree), states_(item_count, State::kPending) {}

// Closes a file whose item never reached EndItem.
ExtractCallback::~ExtractCallback() {
  if (current_.fd >= 0) ::close(current_.fd);
}

abi::Result ExtractCallback::QueryInterface(const abi::Guid& iid, void** out) {
  if (iid == abi::kIUnknown.id || iid == abi::kIProgress.id || iid == abi::kIArchiveExtractCallback.id) {
    *out = static_cast<abi::IArchiveExtractCallback*>(this);
  } else if (iid == abi::kISequentialOutStream.id) {
    *out = static_cast<abi::ISequentialOutStream*>(this);
  } else {
    // No password interface: an encrypted item is refused, never decrypted.
    *out = nullptr;
    return abi::kNoInterface;
  }
  // The caller receives a new reference, so each successful query adds one.
  AddRef();
  return abi::kOk;
}

abi::Result ExtractCallback::SetTotal(uint64_t) { return abi::kOk; }

abi::Result ExtractCallback::SetCompleted(const uint64_t*) { return abi::kOk; }

abi::Result ExtractCallback::PrepareOperation(int32_t) { return abi::kOk; }

abi::Result ExtractCallback::GetStream(uint32_t index, abi::ISequentialOutStream** out, int32_t ask_mode) {
  *out = nullptr;
  return NoThrow([&] {
    // An item still open never got its result.
    if (current_.active) EndItem("no result");
    // An index outside the counted items gets no stream and leaves no item active, so its later
    // result is ignored.
    if (index < states_.size()) StartItem(index, ask_mode, out);
    return abi::kOk;
  });
}

void ExtractCallback::StartItem(uint32_t index, int32_t ask_mode, abi::ISequentialOutStream** out) {
  current_ = Current{};
  current_.active = true;
  current_.index = index;

  Variant value(library_);
  const auto property = [&](abi::PropId id) -> const Variant& {
    if (archive_.GetProperty(index, id, value.out()) != abi::kOk) value.out();
    return value;
  };

  std::optional<uint32_t> mode = property(abi::kpidPosixAttrib).AsUInt32();
  const uint32_t attributes = property(abi::kpidAttrib).AsUInt32().value_or(0);
  // Without a POSIX attribute, the mode is taken from the upper 16 bits of the attributes when the
  // Unix extension bit says they hold one.
  if (!mode && (attributes & abi::kAttribUnixExtension) != 0) mode = attributes >> 16;
  const bool is_link = (mode && S_ISLNK(*mode)) || (attributes & abi::kAttribReparsePoint) != 0 ||
                       !property(abi::kpidSymLink).AsUtf8().empty() || !property(abi::kpidHardLink).AsUtf8().empty();
  const bool is_folder = property(abi::kpidIsDir).AsBool();
  const bool encrypted = property(abi::kpidEncrypted).AsBool();
  current_.parts = SafeItemParts(property(abi::kpidPath).AsUtf8());

  // Only the first reason applies: an encrypted link is reported as encrypted.
  if (encrypted) {
    current_.failure = "encrypted";
  } else if (is_link) {
    current_.failure = "link entry";
  } else if (current_.parts.empty()) {
    current_.failure = "unsafe name";
  }
  current_.skipped = ask_mode != abi::kAskExtract;
  // Refused and skipped items return with no stream.
  if (!current_.failure.empty() || current_.skipped) return;

  if (is_folder) {
    if (const int error = tree_.MakeFolder(current_.parts); error != 0) current_.failure = ErrnoText("cannot create", error);
    return;
  }
  // Execute bits are kept; setuid, setgid and sticky bits are not.
  const mode_t file_mode = mode ? static_cast<mode_t>(*mode & 0777) : kDefaultFileMode;
  const int fd = tree_.CreateFile(current_.parts, file_mode);
  if (fd < 0) {
    // CreateFile reports failure as a negated errno, so -fd is the error number.
    current_.failure = ErrnoText("cannot create", -fd);
    return;
  }
  current_.fd = fd;
  // The reference handed back in out belongs to the library.
  AddRef();
  *out = static_cast<abi::ISequentialOutStream*>(this);
}

abi::Result ExtractCallback::Write(const void* data, uint32_t size, uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  return NoThrow([&] {
    // The bytes of an item that already failed are taken and dropped, so that the library goes
    // on with the next item.
    const auto* bytes = static_cast<const char*>(data);
    // Partial writes loop on the rest, and a zero-byte write counts as EIO. The whole size is
    // reported as processed even after a failure.
    uint32_t left = current_.fd >= 0 && current_.failure.empty() ? size : 0;
    while (left > 0) {
      const ssize_t n = ::write(current_.fd, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        current_.failure = ErrnoText("cannot write", n < 0 ? errno : EIO);
        break;
      }
      bytes += n;
      left -= static_cast<uint32_t>(n);
    }
    if (processed != nullptr) *processed = size;
    return abi::kOk;
  });
}

abi::Result ExtractCallback::SetOperationResult(int32_t result) {
  return NoThrow([&] {
    // A non-OK result becomes the failure text only when the item has not already failed for
    // another reason.
    if (current_.active) EndItem(result == abi::kResultOk ? std::string() : ResultText(result));
    return abi::kOk;
  });
}

void ExtractCallback::EndItem(const std::string& failure_if_none) {
  if (current_.failure.empty()) current_.failure = failure_if_none;
  // A test or skip request with no failure still leaves the item unextracted, so it is recorded as
  // failed.
  if (current_.failure.empty() && current_.skipped) current_.failure = "not extracted";
  if (current_.fd >= 0) {
    // A close error is a write failure of its own. The file is removed only when this item created
    // one.
    if (::close(current_.fd) != 0 && current_.failure.empty()) current_.failure = ErrnoText("cannot write", errno);
    current_.fd = -1;
    if (!current_.failure.empty()) tree_.RemoveFile(current_.parts);
  }
  if (current_.failure.empty()) {
    states_[current_.index] = State::kDone;
  } else {
    states_[current_.index] = State::kFailed;
    failures_.emplace_back(current_.index, current_.failure);
  }
  current_.active = false;
}

std::string ExtractCallback::ItemName(uint32_t index) const {
  Variant path(library_);
  // Falls back to "item N" when the library gives no path.
  if (archive_.GetProperty(index, abi::kpidPath, path.out()) != abi::kOk) return fmt::format("item {}", index);
  return path.AsUtf8();
}

std::vector<FailedItem> ExtractCallback::Finish(abi::Result extract_result) {
  const std::string no_result =
      extract_result == abi::kOk ? "no result" : fmt::format("extraction stopped (error {:#010x})", static_cast<uint32_t>(extract_result));
  if (current_.active) EndItem(no_result);
  for (uint32_t i = 0; i < states_.size(); ++i) {
    // Items the library never reported get the same reason as an item left open.
    if (states_[i] == State::kPending) failures_.emplace_back(i, no_result);
  }
  // A stable sort by index puts the failures into archive order while keeping their recorded order
  // within an index.
  std::stable_sort(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FailedItem> items;
  items.reserve(failures_.size());
  for (const auto& [index, reason] : failures_) items.push_back(FailedItem{ItemName(index), reason});
  return items;
}

}  // namespace platform::sevenzip
