/*
 * Loads the embedded zip resource through libarchive into an in-memory map from entry path to
 * bytes, and Find hands out views into that map. An entry with an unusable size, a short read or a
 * damaged archive rejects the whole skin rather than keeping part of it.
 */
#include "platform/dui/skin.h"

#include <archive.h>
#include <archive_entry.h>

#include "platform/dui/log.h"
#include "platform/resources/resources.h"

namespace dui {
namespace {

// The skin is ours, but a damaged resource must not make us allocate without bound.
constexpr int64_t kMaxEntryBytes = 32 * 1024 * 1024;

const char* ErrorText(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "no detail";
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::shared_ptr<const Skin> Skin::FromZip(std::span<const unsigned char> zip) {
  // The deleter frees the reader on every early return as well as at the end.
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    Log("skin: cannot open the zip archive ({} bytes): {}", zip.size(), ErrorText(reader.get()));
    return nullptr;
  }
  auto skin = std::shared_ptr<Skin>(new Skin());
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    std::string path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Directories, links and other non-regular entries are skipped.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    int64_t size = archive_entry_size(entry);
    // The size is checked before any buffer is allocated for it.
    if (size < 0 || size > kMaxEntryBytes) {
      Log("skin: entry \"{}\" has an unusable size {}", path, size);
      return nullptr;
    }
    std::vector<unsigned char> data(static_cast<size_t>(size));
    // Empty entries are not read at all. A read that returns fewer bytes than the header announced
    // rejects the skin.
    la_ssize_t read = data.empty() ? 0 : archive_read_data(reader.get(), data.data(), data.size());
    if (read != static_cast<la_ssize_t>(data.size())) {
      Log("skin: cannot read entry \"{}\": {}", path, ErrorText(reader.get()));
      return nullptr;
    }
    // "./img/a.png" is stored as "img/a.png", the form Find is asked for. A repeated path replaces
    // the earlier entry.
    if (path.starts_with("./")) path.erase(0, 2);
    skin->files_[path] = std::move(data);
  }
  // The loop also stops on ARCHIVE_WARN or an error, and anything other than end of archive
  // rejects the skin.
  if (status != ARCHIVE_EOF) {
    Log("skin: the zip archive is damaged: {}", ErrorText(reader.get()));
    return nullptr;
  }
  return skin;
}

std::shared_ptr<const Skin> Skin::FromResource() {
  const platform::resources::Resource* resource =
      platform::resources::Find(kSkinResourceId, kSkinResourceType);
  if (resource == nullptr) {
    Log("skin: resource {}/{} is not embedded", kSkinResourceType, kSkinResourceId);
    return nullptr;
  }
  return FromZip(resource->data);
}

std::optional<std::span<const unsigned char>> Skin::Find(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  // The span points into the skin's own vector, so it stays valid only while the skin lives.
  return std::span<const unsigned char>(it->second);
}

}  // namespace dui
