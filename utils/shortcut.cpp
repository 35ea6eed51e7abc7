/*
 * Writes shortcuts as desktop-entry files. CreateIn resolves a special folder and rewrites
 * link_path as that folder plus a desktop file name made from the old link_path. Save then writes
 * the target, the split arguments, the comment and the icon through
 * platform::desktop::WriteDesktopEntry. Each text field is cut at its first NUL before use.
 */
#include "utils/shortcut.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop_entry.h"
#include "platform/process/split.h"
#include "utils/folders.h"
#include "utils/text.h"

namespace utils {
namespace {

std::string Utf8UpToNul(std::wstring_view text) { return WideToUtf8(text.substr(0, text.find(L'\0'))); }

}  // namespace

bool Shortcut::CreateOnDesktop(bool only_if_present) {
  return CreateIn(CSIDL_DESKTOP | CSIDL_FLAG_CREATE, only_if_present);
}

bool Shortcut::CreateInStartMenu(bool only_if_present) {
  return CreateIn(CSIDL_COMMON_PROGRAMS | CSIDL_FLAG_CREATE, only_if_present);
}

bool Shortcut::CreateIn(int csidl, bool only_if_present) {
  const std::optional<std::wstring> folder = GetSpecialFolderPath(csidl);
  if (!folder) return false;
  // link_path changes here from a plain name to a full path, and Save and any later call on this
  // object see that full path.
  link_path = *folder + L"/" + Utf8ToWide(platform::desktop::DesktopFileName(Utf8UpToNul(link_path)));

  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(Utf8UpToNul(link_path), ec).type();
  // An existing link is re-created. Save replaces it only once the new file is complete, so a
  // failed save keeps the old link instead of deleting it first.
  if (type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found) return Save();
  // With only_if_present and no existing file, nothing is written and the call still reports
  // success.
  if (only_if_present) return true;
  return Save();
}

bool Shortcut::Save() const {
  // A malformed arguments line makes Save fail before any file is touched.
  const std::optional<std::vector<std::string>> args = platform::process::SplitCommandLine(Utf8UpToNul(arguments));
  if (!args) return false;

  const std::filesystem::path path = Utf8UpToNul(link_path);
  platform::desktop::DesktopEntry entry;
  entry.name = path.filename().string();
  // The entry's name is the file name without its ".desktop" ending; for example, "Store.desktop"
  // gives "Store".
  if (entry.name.ends_with(".desktop")) entry.name.resize(entry.name.size() - std::string_view(".desktop").size());
  entry.exec.push_back(Utf8UpToNul(target));
  entry.exec.insert(entry.exec.end(), args->begin(), args->end());
  entry.comment = Utf8UpToNul(description);
  entry.icon = Utf8UpToNul(icon);
  return platform::desktop::WriteDesktopEntry(path, entry);
}

}  // namespace utils
