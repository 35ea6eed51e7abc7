#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sevenzip/archive_interfaces.h"
#include "platform/sevenzip/com_object.h"

namespace platform::sevenzip {

// The embedded 7-Zip library: resource 103 of type "CUSTOM" of the programs that embed it
// (zv_embed_sevenzip_library in platform/sevenzip/CMakeLists.txt).
inline constexpr int kLibraryResourceId = 103;
inline constexpr char kLibraryResourceType[] = "CUSTOM";

// The loaded 7-Zip library (7z.so). Loading checks, in this order, and throws an Error with its
// own code for each refusal: a UTF-8 LC_CTYPE (set to "C.UTF-8" when the current one is not
// UTF-8), the file (a regular file, not a link, that only its owner - root or this user - may
// change; checked and mapped through one descriptor), the exports this program calls, the
// interface layout without virtual destructors, a version of 7-Zip 23 or later, and our interface
// ids against the library's own.
//
// The library is never unloaded: it runs threads of its own. A Library may be used from any
// number of threads at once.
class Library {
 public:
  // The library file at `path`.
  explicit Library(const std::filesystem::path& path);
  // The library whose file's bytes are `image` (an embedded copy), loaded from an anonymous
  // memory file named `name` that is closed again once loaded: no file on disk at any time.
  // kLibraryOpenFailed when no memory file can be had; the same checks after loading.
  Library(const std::string& name, std::span<const unsigned char> image);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // (major << 16) | minor.
  uint32_t version() const { return version_; }

  // The class id of the archive format named `name` (as the library names it: "7z", "zip").
  abi::Guid FormatClassId(std::string_view name) const;
  // A new archive reader of that format.
  ComPtr<abi::IInArchive> CreateInArchive(const abi::Guid& class_id) const;
  // A new archive writer of that format.
  ComPtr<abi::IOutArchive> CreateOutArchive(const abi::Guid& class_id) const;

  // A string of the library's own allocation holding `utf8` as UTF-16 code units, for a value
  // handed to the library (which frees it); nullptr when the library cannot allocate it.
  wchar_t* AllocString(std::string_view utf8) const;

  // Frees what the library put into `value` and empties it.
  void ClearVariant(abi::PropVariant& value) const { clear_variant_(&value); }
  // The byte length of a string the library allocated.
  uint32_t StringByteLength(const wchar_t* text) const { return string_byte_len_(text); }

 private:
  // Binds and checks the loaded library `handle`, called `what` in errors.
  Library(void* handle, const std::string& what);

  void* handle_ = nullptr;
  uint32_t version_ = 0;
  abi::CreateObjectFn create_object_ = nullptr;
  abi::GetNumberOfFormatsFn get_number_of_formats_ = nullptr;
  abi::GetHandlerProperty2Fn get_handler_property_ = nullptr;
  abi::GetModulePropFn get_module_prop_ = nullptr;
  abi::SysAllocStringFn alloc_string_ = nullptr;
  abi::SysStringByteLenFn string_byte_len_ = nullptr;
  abi::VariantClearFn clear_variant_ = nullptr;
};

// A property value that the library fills; freed through the library.
class Variant {
 public:
  explicit Variant(const Library& library) : library_(library) {}
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { library_.ClearVariant(value_); }

  // Empties the value and hands it out to be filled.
  abi::PropVariant* out() {
    library_.ClearVariant(value_);
    return &value_;
  }

  bool empty() const { return value_.vt == abi::kVtEmpty; }
  std::optional<uint32_t> AsUInt32() const;
  bool AsBool() const;  // false unless a true VT_BOOL
  // A string value as UTF-8 with its full length (embedded NULs kept); empty for other types.
  std::string AsUtf8() const;
  // The bytes of a string value used as binary data (class ids).
  std::string_view AsBytes() const;

 private:
  const Library& library_;
  abi::PropVariant value_{};
};

}  // namespace platform::sevenzip
