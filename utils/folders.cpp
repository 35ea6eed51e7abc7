/*
 * Maps Windows shell folder ids to the platform's folder locations and returns them as wide
 * strings, creating them on request.
 */
#include "utils/folders.h"

#include "platform/fs/locations.h"
#include "utils/text.h"

namespace utils {

bool EnsureDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // status with an error code gives none when it fails for a reason other than absence; both cases
  // count as nothing standing there.
  if (status.type() == std::filesystem::file_type::none || status.type() == std::filesystem::file_type::not_found) {
    return std::filesystem::create_directories(path, ec);
  }
  return true;
}

std::optional<std::wstring> GetSpecialFolderPath(int csidl) {
  std::filesystem::path folder;
  // The create flag is masked off to pick the folder, so CSIDL_APPDATA with it still means the
  // app-data folder.
  switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_DESKTOP:
      folder = platform::fs::DesktopDir();
      break;
    case CSIDL_PROGRAMS:
      folder = platform::fs::StartMenuDir(false);
      break;
    case CSIDL_COMMON_PROGRAMS:
      folder = platform::fs::StartMenuDir(true);
      break;
    case CSIDL_APPDATA:
      folder = platform::fs::AppDataDir();
      break;
    case CSIDL_PROGRAM_FILES:
      folder = platform::fs::ProgramFilesDir();
      break;
    default:
      return std::nullopt;
  }
  if ((csidl & CSIDL_FLAG_CREATE) != 0 && !platform::fs::CreateUserDirectories(folder)) return std::nullopt;
  return Utf8ToWide(folder.string());
}

}  // namespace utils
