#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Freedesktop desktop entries (.desktop files): what Windows shell links are on this system.
namespace platform::desktop {

// An entry of type Application.
struct DesktopEntry {
  std::string name;               // the text shown with the icon
  std::vector<std::string> exec;  // the program and its arguments, as the program receives them
  std::string comment;            // the tooltip; empty for none
  std::string icon;               // an icon file; empty for the desktop's default icon
};

// The file name of the entry that stands for a link named `link_name`: a trailing ".lnk" (in any
// case) becomes ".desktop", a name that ends in ".desktop" stays, any other name gets ".desktop"
// added, as desktops only read files with that suffix.
std::string DesktopFileName(std::string_view link_name);

// Writes the entry to the file `path`. The text goes into a new file beside it (created
// exclusively, so no planted link is followed), which is then renamed over `path`: a failed write
// leaves whatever was at `path` as it was, and no partial file behind. A file in the desktop
// user's home is given to that user. False when anything fails.
bool WriteDesktopEntry(const std::filesystem::path& path, const DesktopEntry& entry);

}  // namespace platform::desktop
