#pragma once

#include <cstdint>

// The binary interface of the 7-Zip library (7z.so, 7-Zip 23 and later on x86-64 Linux) as this
// program uses it: COM-style interfaces without a virtual destructor, 32-bit result codes,
// 16-byte property variants and strings of 4-byte wchar_t holding UTF-16 code units. Only what
// extraction and the writing of new archives need is declared. The library checks our interface
// ids against its own at load.
namespace platform::sevenzip::abi {

using Result = int32_t;  // HRESULT
inline constexpr Result kOk = 0;
inline constexpr Result kFalse = 1;
inline constexpr Result kNotImplemented = static_cast<Result>(0x80004001);
inline constexpr Result kNoInterface = static_cast<Result>(0x80004002);
inline constexpr Result kAbort = static_cast<Result>(0x80004004);
inline constexpr Result kFail = static_cast<Result>(0x80004005);
inline constexpr Result kInvalidArgument = static_cast<Result>(0x80070057);
inline constexpr Result kNegativeSeek = static_cast<Result>(0x80070083);

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  friend bool operator==(const Guid&, const Guid&) = default;
};

// Every interface id of the library is {23170F69-40C1-278A-0000-00gg00ss0000}.
constexpr Guid InterfaceId(uint8_t group, uint8_t sub) {
  return Guid{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, sub, 0x00, 0x00}};
}

// Interface ids, each with the name of the library's exported copy.
struct KnownInterface {
  Guid id;
  const char* exported_name;
};
inline constexpr KnownInterface kIUnknown{Guid{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, "IID_IUnknown"};
inline constexpr KnownInterface kIProgress{InterfaceId(0x00, 0x05), "IID_IProgress"};
inline constexpr KnownInterface kISequentialInStream{InterfaceId(0x03, 0x01), "IID_ISequentialInStream"};
inline constexpr KnownInterface kISequentialOutStream{InterfaceId(0x03, 0x02), "IID_ISequentialOutStream"};
inline constexpr KnownInterface kIInStream{InterfaceId(0x03, 0x03), "IID_IInStream"};
inline constexpr KnownInterface kIOutStream{InterfaceId(0x03, 0x04), "IID_IOutStream"};
inline constexpr KnownInterface kICryptoGetTextPassword{InterfaceId(0x05, 0x10), "IID_ICryptoGetTextPassword"};
inline constexpr KnownInterface kIArchiveOpenCallback{InterfaceId(0x06, 0x10), "IID_IArchiveOpenCallback"};
inline constexpr KnownInterface kIArchiveExtractCallback{InterfaceId(0x06, 0x20), "IID_IArchiveExtractCallback"};
inline constexpr KnownInterface kIInArchive{InterfaceId(0x06, 0x60), "IID_IInArchive"};
inline constexpr KnownInterface kIArchiveUpdateCallback{InterfaceId(0x06, 0x80), "IID_IArchiveUpdateCallback"};
inline constexpr KnownInterface kIOutArchive{InterfaceId(0x06, 0xA0), "IID_IOutArchive"};
inline constexpr KnownInterface kAllInterfaces[] = {
    kIUnknown,         kIProgress,           kISequentialInStream,     kISequentialOutStream, kIInStream,
    kICryptoGetTextPassword, kIArchiveOpenCallback, kIArchiveExtractCallback, kIInArchive,
    kIOutStream,       kIArchiveUpdateCallback, kIOutArchive,
};

// PROPVARIANT: a type tag, three unused fields and an 8-byte value.
enum VarType : uint16_t {
  kVtEmpty = 0,
  kVtBstr = 8,
  kVtBool = 11,
  kVtUi4 = 19,
  kVtUi8 = 21,
  kVtFileTime = 64,  // ui8: 100-ns units since 1601-01-01 UTC
};
struct PropVariant {
  uint16_t vt = kVtEmpty;
  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint16_t reserved3 = 0;
  union {
    uint32_t ui4;
    uint64_t ui8;
    int16_t boolean;  // VARIANT_BOOL: -1 true, 0 false
    wchar_t* bstr;
  };
};
static_assert(sizeof(PropVariant) == 16);

// Item and archive property ids (PROPID).
enum PropId : uint32_t {
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidAttrib = 9,
  kpidMTime = 12,
  kpidEncrypted = 15,
  kpidIsAnti = 21,
  kpidPosixAttrib = 53,
  kpidSymLink = 54,
  kpidErrorFlags = 71,
  kpidHardLink = 90,
};

// Format handler properties of GetHandlerProperty2.
enum HandlerPropId : uint32_t {
  kHandlerName = 0,
  kHandlerClassId = 1,
};

// Module properties of GetModuleProp.
enum ModulePropId : uint32_t {
  kModuleInterfaceType = 0,  // 0: interfaces without a virtual destructor
  kModuleVersion = 1,        // (major << 16) | minor
};

// Windows file attributes as archives carry them; with kAttribUnixExtension the high 16 bits hold
// the Unix mode.
inline constexpr uint32_t kAttribDirectory = 0x10;
inline constexpr uint32_t kAttribReparsePoint = 0x400;
inline constexpr uint32_t kAttribUnixExtension = 0x8000;

// Archive error flags (kpidErrorFlags).
inline constexpr uint32_t kErrorIsNotArc = 1u << 0;
inline constexpr uint32_t kErrorHeaders = 1u << 1;
inline constexpr uint32_t kErrorEncryptedHeaders = 1u << 2;
inline constexpr uint32_t kErrorUnavailableStart = 1u << 3;
inline constexpr uint32_t kErrorUnconfirmedStart = 1u << 4;
inline constexpr uint32_t kErrorUnexpectedEnd = 1u << 5;
inline constexpr uint32_t kErrorDataAfterEnd = 1u << 6;
inline constexpr uint32_t kErrorUnsupportedMethod = 1u << 7;
inline constexpr uint32_t kErrorUnsupportedFeature = 1u << 8;
inline constexpr uint32_t kErrorData = 1u << 9;
inline constexpr uint32_t kErrorCrc = 1u << 10;

// Extract modes and per-item results of IArchiveExtractCallback.
enum AskMode : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
enum OperationResult : int32_t {
  kResultOk = 0,
  kResultUnsupportedMethod = 1,
  kResultDataError = 2,
  kResultCrcError = 3,
  kResultUnavailable = 4,
  kResultUnexpectedEnd = 5,
  kResultDataAfterEnd = 6,
  kResultIsNotArc = 7,
  kResultHeadersError = 8,
  kResultWrongPassword = 9,
};

// Per-item results of IArchiveUpdateCallback.
enum UpdateResult : int32_t { kUpdateOk = 0, kUpdateError = 1 };

// Interfaces, methods in slot order. The library's objects are released, never deleted.
class IUnknown {
 public:
  virtual Result QueryInterface(const Guid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ISequentialInStream : public IUnknown {
 public:
  virtual Result Read(void* data, uint32_t size, uint32_t* processed) = 0;

 protected:
  ~ISequentialInStream() = default;
};

enum SeekOrigin : uint32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

class IInStream : public ISequentialInStream {
 public:
  virtual Result Seek(int64_t offset, uint32_t origin, uint64_t* new_position) = 0;

 protected:
  ~IInStream() = default;
};

class ISequentialOutStream : public IUnknown {
 public:
  virtual Result Write(const void* data, uint32_t size, uint32_t* processed) = 0;

 protected:
  ~ISequentialOutStream() = default;
};

class IProgress : public IUnknown {
 public:
  virtual Result SetTotal(uint64_t total) = 0;
  virtual Result SetCompleted(const uint64_t* completed) = 0;

 protected:
  ~IProgress() = default;
};

class IOutStream : public ISequentialOutStream {
 public:
  virtual Result Seek(int64_t offset, uint32_t origin, uint64_t* new_position) = 0;
  virtual Result SetSize(uint64_t size) = 0;

 protected:
  ~IOutStream() = default;
};

class IArchiveOpenCallback : public IUnknown {
 public:
  virtual Result SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual Result SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;

 protected:
  ~IArchiveOpenCallback() = default;
};

class IArchiveExtractCallback : public IProgress {
 public:
  virtual Result GetStream(uint32_t index, ISequentialOutStream** out, int32_t ask_mode) = 0;
  virtual Result PrepareOperation(int32_t ask_mode) = 0;
  virtual Result SetOperationResult(int32_t result) = 0;

 protected:
  ~IArchiveExtractCallback() = default;
};

class ICryptoGetTextPassword : public IUnknown {
 public:
  virtual Result CryptoGetTextPassword(wchar_t** password) = 0;

 protected:
  ~ICryptoGetTextPassword() = default;
};

class IInArchive : public IUnknown {
 public:
  virtual Result Open(IInStream* stream, const uint64_t* max_check_start, IArchiveOpenCallback* callback) = 0;
  virtual Result Close() = 0;
  virtual Result GetNumberOfItems(uint32_t* count) = 0;
  virtual Result GetProperty(uint32_t index, uint32_t prop_id, PropVariant* value) = 0;
  virtual Result Extract(const uint32_t* indices, uint32_t count, int32_t test_mode,
                         IArchiveExtractCallback* callback) = 0;
  virtual Result GetArchiveProperty(uint32_t prop_id, PropVariant* value) = 0;

 protected:
  ~IInArchive() = default;
};

// Asked by IOutArchive::UpdateItems for each item of the new archive: whether it is new
// (`new_data`, `new_props` 1, `index_in_archive` -1 for an item of no older archive), its
// properties and its content.
class IArchiveUpdateCallback : public IProgress {
 public:
  virtual Result GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_props,
                                   uint32_t* index_in_archive) = 0;
  virtual Result GetProperty(uint32_t index, uint32_t prop_id, PropVariant* value) = 0;
  virtual Result GetStream(uint32_t index, ISequentialInStream** in) = 0;
  virtual Result SetOperationResult(int32_t result) = 0;

 protected:
  ~IArchiveUpdateCallback() = default;
};

class IOutArchive : public IUnknown {
 public:
  virtual Result UpdateItems(ISequentialOutStream* out, uint32_t item_count, IArchiveUpdateCallback* callback) = 0;
  virtual Result GetFileTimeType(uint32_t* type) = 0;

 protected:
  ~IOutArchive() = default;
};

// Exported functions.
extern "C" {
using CreateObjectFn = Result (*)(const Guid* class_id, const Guid* iid, void** out);
using GetNumberOfFormatsFn = Result (*)(uint32_t* count);
using GetHandlerProperty2Fn = Result (*)(uint32_t format_index, uint32_t prop_id, PropVariant* value);
using GetModulePropFn = Result (*)(uint32_t prop_id, PropVariant* value);
using SysAllocStringFn = wchar_t* (*)(const wchar_t* text);
using SysStringByteLenFn = uint32_t (*)(const wchar_t* text);
using VariantClearFn = Result (*)(PropVariant* value);
}

}  // namespace platform::sevenzip::abi
