#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The registry cache of the graphics detection, under HKEY_LOCAL_MACHINE in the client's
// environment key: "GraphicInfo\<executable file name>" holds the executable's own OpenGL facts,
// "GraphicInfo\dxdiag.exe" the display-device facts that every executable shares. Texts are
// UTF-8 here and REG_SZ in the registry, numbers REG_QWORD. Failures are silent.

// `dxdiag` selects the shared display-device set, otherwise the executable's OpenGL set.
void WriteGraphicInfoString(const std::wstring& exe_name, std::wstring_view name, const std::string& value,
                            bool dxdiag);
void WriteGraphicInfoQword(const std::wstring& exe_name, std::wstring_view name, uint64_t value, bool dxdiag);
// Empty text when absent.
std::string ReadGraphicInfoString(const std::wstring& exe_name, std::wstring_view name, bool dxdiag);
// Empty when there is no REG_QWORD of that name.
std::optional<uint64_t> ReadGraphicInfoQword(const std::wstring& exe_name, std::wstring_view name, bool dxdiag);
