#include "platform/desktop/desktop_entry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fs/locations.h"

namespace platform::desktop {
namespace {

constexpr std::string_view kSuffix = ".desktop";

// A value as the key-file format writes it: backslash, line feed, tab and carriage return
// escaped, and leading blanks kept by "\s" (the reader drops them otherwise).
std::string EscapeValue(std::string_view text) {
  std::string out;
  bool leading = true;
  for (char c : text) {
    if (c != ' ') leading = false;
    switch (c) {
      case ' ': out += leading ? "\\s" : " "; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The Exec value before the key-file escaping: each argument in double quotes, with '"', '`',
// '$' and '\' escaped by a backslash, and every '%' doubled, as no field code is meant.
std::string FormatExec(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      if (c == '%') out += '%';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string FormatEntry(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
  text += "Name=" + EscapeValue(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + EscapeValue(entry.comment) + "\n";
  text += "Exec=" + EscapeValue(FormatExec(entry.exec)) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + EscapeValue(entry.icon) + "\n";
  text += "Terminal=false\n";
  return text;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(tail[i]) != lower(suffix[i])) return false;
  }
  return true;
}

bool BelowDesktopHome(const std::filesystem::path& path) {
  const std::filesystem::path home = fs::UnderRoot(fs::GetDesktopUser().home).lexically_normal();
  const std::filesystem::path rel = path.lexically_normal().lexically_relative(home);
  return !rel.empty() && *rel.begin() != "..";
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::string DesktopFileName(std::string_view link_name) {
  std::string name(link_name);
  if (EndsWithNoCase(name, ".lnk")) name.resize(name.size() - 4);
  if (!name.ends_with(kSuffix)) name += kSuffix;
  return name;
}

bool WriteDesktopEntry(const std::filesystem::path& path, const DesktopEntry& entry) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Desktops start a launcher placed on the desktop only when its file is executable.
  bool ok = ::fchmod(fd, 0755) == 0 && WriteAll(fd, FormatEntry(entry)) && ::fsync(fd) == 0;
  if (ok && BelowDesktopHome(path)) ok = fs::GiveToDesktopUser(fd);
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace platform::desktop
