// A stand-in for the 7-Zip library with the exports the loader checks, built in variants that
// each report one thing the loader must refuse (see CMakeLists.txt): FAKE_LAYOUT and
// FAKE_VERSION as the module properties, FAKE_WRONG_IID for a differing interface id, and
// FAKE_NO_EXPORTS for a library that exports none of it.
#include <cstring>

#include "platform/sevenzip/archive_interfaces.h"

namespace abi = platform::sevenzip::abi;

#ifdef FAKE_NO_EXPORTS
extern "C" int fake_unrelated_export() { return 0; }
#else
extern "C" {

abi::Result CreateObject(const abi::Guid*, const abi::Guid*, void** out) {
  *out = nullptr;
  return abi::kFail;
}
abi::Result GetNumberOfFormats(uint32_t* count) {
  *count = 0;
  return abi::kOk;
}
abi::Result GetHandlerProperty2(uint32_t, uint32_t, abi::PropVariant*) { return abi::kFail; }
abi::Result GetModuleProp(uint32_t prop_id, abi::PropVariant* value) {
  value->vt = abi::kVtUi4;
  value->ui4 = prop_id == abi::kModuleInterfaceType ? FAKE_LAYOUT : FAKE_VERSION;
  return abi::kOk;
}
wchar_t* SysAllocString(const wchar_t*) { return nullptr; }
uint32_t SysStringByteLen(const wchar_t*) { return 0; }
abi::Result VariantClear(abi::PropVariant* value) {
  value->vt = abi::kVtEmpty;
  return abi::kOk;
}

#ifdef FAKE_WRONG_IID
#define FAKE_IID_SUB 0x61
#else
#define FAKE_IID_SUB 0x60
#endif
extern const abi::Guid IID_IUnknown = abi::kIUnknown.id;
extern const abi::Guid IID_IProgress = abi::kIProgress.id;
extern const abi::Guid IID_ISequentialInStream = abi::kISequentialInStream.id;
extern const abi::Guid IID_ISequentialOutStream = abi::kISequentialOutStream.id;
extern const abi::Guid IID_IInStream = abi::kIInStream.id;
extern const abi::Guid IID_ICryptoGetTextPassword = abi::kICryptoGetTextPassword.id;
extern const abi::Guid IID_IArchiveOpenCallback = abi::kIArchiveOpenCallback.id;
extern const abi::Guid IID_IArchiveExtractCallback = abi::kIArchiveExtractCallback.id;
extern const abi::Guid IID_IInArchive = abi::InterfaceId(0x06, FAKE_IID_SUB);
extern const abi::Guid IID_IOutStream = abi::kIOutStream.id;
extern const abi::Guid IID_IArchiveUpdateCallback = abi::kIArchiveUpdateCallback.id;
extern const abi::Guid IID_IOutArchive = abi::kIOutArchive.id;

}  // extern "C"
#endif
