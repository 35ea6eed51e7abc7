/*
 * Loads the 7-Zip shared library from a file or an in-memory image and binds the exports this
 * program calls. It refuses the library unless its interface layout, version and interface ids
 * match this program's, and each refusal throws an Error with its own code. Once built, a Library
 * resolves format names to class ids and creates archive readers and writers. It also allocates
 * and frees strings and property values through the library's own functions, and Variant uses
 * these to hold and release each value the library fills.
 */
#include "platform/sevenzip/library.h"

#include <dlfcn.h>
#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <span>
#include <string>

#include "platform/devid/library_loader.h"
#include "platform/sevenzip/error.h"
#include "platform/sevenzip/utf16.h"

namespace platform::sevenzip {
namespace {

// Interfaces of 7-Zip 23 and later have no virtual destructor; the library says so as layout 0.
constexpr uint32_t kSupportedLayout = 0;
// Versions come as (major << 16) | minor; only the major part is compared with this.
constexpr uint32_t kOldestMajorVersion = 23;

#ifdef ZV_SANITIZE
// The sanitizers' interceptors must stay in front of the library's own symbols.
constexpr int kDlopenFlags = RTLD_NOW | RTLD_LOCAL;
#else
// The library exports thousands of symbols; it binds to its own before anything of ours.
constexpr int kDlopenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

std::string LibraryText(const std::filesystem::path& path) { return "7-Zip library " + path.string(); }

// The library converts names by the C library's locale, which must be UTF-8.
void EnsureUtf8Locale() {
  // A locale that already has a UTF-8 codeset is left as it is.
  if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0) return;
  // setlocale can succeed and still leave a codeset other than UTF-8, so the codeset is checked
  // again afterwards.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr || std::strcmp(::nl_langinfo(CODESET), "UTF-8") != 0) {
    throw Error(ErrorCode::kNoUtf8Locale, "the 7-Zip library needs a UTF-8 locale and C.UTF-8 cannot be set");
  }
}

// The loaded library's handle; throws an Error with the code of the load's failure.
void* Loaded(const devid::LoadedLibrary& loaded, const std::string& what) {
  // Each load failure maps to its own ErrorCode, and `what` names the file or image in the
  // message.
  switch (loaded.error) {
    case devid::LoadError::kOk: return loaded.handle;
    case devid::LoadError::kNotFound:
      throw Error(ErrorCode::kLibraryNotFound, what + " not found: " + loaded.detail);
    case devid::LoadError::kIsLink: throw Error(ErrorCode::kLibraryIsLink, what + " is a symbolic link");
    case devid::LoadError::kUnsafe: throw Error(ErrorCode::kLibraryUnsafe, what + " refused: " + loaded.detail);
    case devid::LoadError::kOpenFailed:
      throw Error(ErrorCode::kLibraryOpenFailed, what + " cannot be opened: " + loaded.detail);
    case devid::LoadError::kDlopenFailed:
      throw Error(ErrorCode::kLibraryLoadFailed, what + " cannot be loaded: " + loaded.detail);
  }
  // A value that no case names still throws, so this never returns without a handle.
  throw Error(ErrorCode::kLibraryLoadFailed, what + " cannot be loaded");
}

void* LoadFile(const std::filesystem::path& path) {
  EnsureUtf8Locale();
  // With follow_links false, a symbolic link at `path` is refused (kIsLink) rather than resolved.
  return Loaded(devid::LoadCheckedLibrary(path, /*follow_links=*/false, kDlopenFlags), LibraryText(path));
}

std::string ImageText(const std::string& name) { return "7-Zip library " + name + " (in memory)"; }

void* LoadImage(const std::string& name, std::span<const unsigned char> image) {
  EnsureUtf8Locale();
  return Loaded(devid::LoadLibraryImage(name, image, kDlopenFlags), ImageText(name));
}

// Looks up `name` in the loaded library and casts it to the function type Fn; a missing symbol
// throws kMissingExport naming the export.
template <class Fn>
Fn Export(void* handle, const char* name, const std::string& what) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) throw Error(ErrorCode::kMissingExport, what + " has no export " + name);
  return reinterpret_cast<Fn>(symbol);
}

std::string VersionText(uint32_t version) {
  // E.g. 0x00170001 gives "23.1".
  return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

}  // namespace

Library::Library(const std::filesystem::path& path) : Library(LoadFile(path), LibraryText(path)) {}

Library::Library(const std::string& name, std::span<const unsigned char> image)
    : Library(LoadImage(name, image), ImageText(name)) {}

Library::Library(void* handle, const std::string& what) : handle_(handle) {
  // Every export is bound before any check, because the checks call get_module_prop_ and each
  // Variant frees its value through clear_variant_.
  create_object_ = Export<abi::CreateObjectFn>(handle_, "CreateObject", what);
  get_number_of_formats_ = Export<abi::GetNumberOfFormatsFn>(handle_, "GetNumberOfFormats", what);
  get_handler_property_ = Export<abi::GetHandlerProperty2Fn>(handle_, "GetHandlerProperty2", what);
  get_module_prop_ = Export<abi::GetModulePropFn>(handle_, "GetModuleProp", what);
  alloc_string_ = Export<abi::SysAllocStringFn>(handle_, "SysAllocString", what);
  string_byte_len_ = Export<abi::SysStringByteLenFn>(handle_, "SysStringByteLen", what);
  clear_variant_ = Export<abi::VariantClearFn>(handle_, "VariantClear", what);

  // A layout value that is not VT_UI4 leaves AsUInt32 empty, which also differs from
  // kSupportedLayout and is refused.
  Variant layout(*this);
  if (get_module_prop_(abi::kModuleInterfaceType, layout.out()) != abi::kOk ||
      layout.AsUInt32() != kSupportedLayout) {
    throw Error(ErrorCode::kUnsupportedLayout, what + " has an interface layout this program does not know");
  }
  Variant version(*this);
  if (get_module_prop_(abi::kModuleVersion, version.out()) != abi::kOk || !version.AsUInt32()) {
    throw Error(ErrorCode::kUnsupportedVersion, what + " reports no version");
  }
  version_ = *version.AsUInt32();
  // E.g. version 0x00160001 (22.1) shifts to 22 and is refused.
  if ((version_ >> 16) < kOldestMajorVersion) {
    throw Error(ErrorCode::kUnsupportedVersion,
                what + " is version " + VersionText(version_) + ", at least 23.0 is needed");
  }

  // The library exports each interface id under known.exported_name; a missing symbol or any
  // differing byte throws kInterfaceMismatch.
  for (const abi::KnownInterface& known : abi::kAllInterfaces) {
    const auto* theirs = static_cast<const abi::Guid*>(::dlsym(handle_, known.exported_name));
    if (theirs == nullptr || std::memcmp(theirs, &known.id, sizeof(abi::Guid)) != 0) {
      throw Error(ErrorCode::kInterfaceMismatch,
                  what + ": interface id " + known.exported_name + " differs from this program's");
    }
  }
}

// Walks the formats by index and compares each one's name, as UTF-8, with `name`; a format whose
// name cannot be read is skipped. The first match must give its class id as a string of exactly
// sizeof(Guid) bytes, which is copied byte for byte; when nothing matches, kUnknownFormat is
// thrown.
abi::Guid Library::FormatClassId(std::string_view name) const {
  uint32_t count = 0;
  if (get_number_of_formats_(&count) != abi::kOk) {
    throw Error(ErrorCode::kLibraryCallFailed, "the 7-Zip library does not list its formats");
  }
  for (uint32_t i = 0; i < count; ++i) {
    Variant format_name(*this);
    if (get_handler_property_(i, abi::kHandlerName, format_name.out()) != abi::kOk || format_name.AsUtf8() != name) {
      continue;
    }
    Variant class_id(*this);
    abi::Guid id{};
    if (get_handler_property_(i, abi::kHandlerClassId, class_id.out()) != abi::kOk ||
        class_id.AsBytes().size() != sizeof(id)) {
      throw Error(ErrorCode::kLibraryCallFailed, "the 7-Zip library gives no class id for format " + std::string(name));
    }
    std::memcpy(&id, class_id.AsBytes().data(), sizeof(id));
    return id;
  }
  throw Error(ErrorCode::kUnknownFormat, "the 7-Zip library has no format " + std::string(name));
}

ComPtr<abi::IInArchive> Library::CreateInArchive(const abi::Guid& class_id) const {
  ComPtr<abi::IInArchive> archive;
  // The reader interface is asked for directly; a success that still leaves the pointer null
  // counts as failure.
  const abi::Result result = create_object_(&class_id, &abi::kIInArchive.id, reinterpret_cast<void**>(archive.out()));
  if (result != abi::kOk || archive.get() == nullptr) {
    throw Error(ErrorCode::kLibraryCallFailed, "the 7-Zip library cannot make an archive reader");
  }
  return archive;
}

ComPtr<abi::IOutArchive> Library::CreateOutArchive(const abi::Guid& class_id) const {
  ComPtr<abi::IOutArchive> archive;
  const abi::Result result = create_object_(&class_id, &abi::kIOutArchive.id, reinterpret_cast<void**>(archive.out()));
  if (result != abi::kOk || archive.get() == nullptr) {
    throw Error(ErrorCode::kLibraryCallFailed, "the 7-Zip library cannot make an archive writer");
  }
  return archive;
}

wchar_t* Library::AllocString(std::string_view utf8) const {
  const std::wstring units = Utf8ToUtf16Units(utf8);
  // The conversion drops everything after an embedded NUL, since the library reads strings up to
  // their NUL.
  return alloc_string_(units.c_str());
}

std::optional<uint32_t> Variant::AsUInt32() const {
  // Only VT_UI4 counts; any other type, including other integer types, gives nullopt.
  if (value_.vt != abi::kVtUi4) return std::nullopt;
  return value_.ui4;
}

bool Variant::AsBool() const { return value_.vt == abi::kVtBool && value_.boolean != 0; }

std::string Variant::AsUtf8() const {
  if (value_.vt != abi::kVtBstr || value_.bstr == nullptr) return {};
  // The length comes from the library's byte count rather than a NUL search, so embedded NULs
  // stay; e.g. 12 bytes give 3 four-byte units.
  return Utf16UnitsToUtf8(value_.bstr, library_.StringByteLength(value_.bstr) / sizeof(wchar_t));
}

std::string_view Variant::AsBytes() const {
  if (value_.vt != abi::kVtBstr || value_.bstr == nullptr) return {};
  // The view points into the library's string, so it is valid only while this Variant still holds
  // that value.
  return std::string_view(reinterpret_cast<const char*>(value_.bstr), library_.StringByteLength(value_.bstr));
}

}  // namespace platform::sevenzip
