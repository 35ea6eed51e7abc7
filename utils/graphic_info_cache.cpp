/*
 * Stores graphics facts as registry values under the environment key, in a subkey per executable
 * or one shared subkey for the display-device set, converting between UTF-8 and wide strings.
 */
#include "utils/graphic_info_cache.h"

#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

std::wstring GraphicInfoKey(const std::wstring& exe_name, bool dxdiag) {
  // With dxdiag the subkey is always dxdiag.exe, whatever the executable, so every executable
  // reads and writes the same values.
  return ClientPaths::Instance().GetEnvKey() + L"\\GraphicInfo\\" + (dxdiag ? std::wstring(L"dxdiag.exe") : exe_name);
}

}  // namespace

void WriteGraphicInfoString(const std::wstring& exe_name, std::wstring_view name, const std::string& value,
                            bool dxdiag) {
  utils::RegWriteString(HKEY_LOCAL_MACHINE, GraphicInfoKey(exe_name, dxdiag), name, utils::Utf8ToWide(value));
}

void WriteGraphicInfoQword(const std::wstring& exe_name, std::wstring_view name, uint64_t value, bool dxdiag) {
  utils::RegWriteQword(HKEY_LOCAL_MACHINE, GraphicInfoKey(exe_name, dxdiag), name, value);
}

std::string ReadGraphicInfoString(const std::wstring& exe_name, std::wstring_view name, bool dxdiag) {
  // A missing value reads as the empty default.
  return utils::WideToUtf8(utils::RegReadString(HKEY_LOCAL_MACHINE, GraphicInfoKey(exe_name, dxdiag), name, L""));
}

std::optional<uint64_t> ReadGraphicInfoQword(const std::wstring& exe_name, std::wstring_view name, bool dxdiag) {
  // Empty when the value is absent, which lets callers tell an uncached value from 0.
  return utils::RegReadQword(HKEY_LOCAL_MACHINE, GraphicInfoKey(exe_name, dxdiag), name);
}
