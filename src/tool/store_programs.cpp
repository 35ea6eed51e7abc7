/*
 * Builds the full paths of the store program and its launcher from the store component's
 * ClientPaths folders.
 */
#include "src/tool/store_programs.h"

#include "utils/client_paths.h"

namespace {

constexpr int kStoreProduct = 1;  // ComponentType of the store client

}  // namespace

std::wstring StoreProgramPath() {
  return ClientPaths::Instance().GetComponentDir(kStoreProduct) + L"/" + kStoreExeName;
}

std::wstring LauncherProgramPath() {
  return ClientPaths::Instance().GetComponentRoot(kStoreProduct) + L"/DirizavuRerivare.exe";
}
