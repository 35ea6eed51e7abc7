#pragma once

#include <string>

// The store client and its launcher: separate programs of the installed client, in the store
// product's folders (ClientPaths, component type 1, which creates the folders).

// The store client's file name; its running process is found by it.
inline constexpr wchar_t kStoreExeName[] = L"DuroviraZuraz.exe";

// <install folder>/Application/<store version>/DuroviraZuraz.exe
std::wstring StoreProgramPath();
// <install folder>/Application/DirizavuRerivare.exe
std::wstring LauncherProgramPath();
