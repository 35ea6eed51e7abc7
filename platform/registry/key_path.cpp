#include "platform/registry/key_path.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <climits>

namespace platform::registry {
namespace {

// The Unicode locale whose case mapping folds names; null when the system lacks it, in which case
// only ASCII letters fold.
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  return locale;
}

std::string FoldAscii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

bool IsAscii(std::string_view name) {
  for (char c : name) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  if (path.back() == '\\') path.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty()) return std::nullopt;
    names.emplace_back(name);
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}


std::string FoldName(std::string_view name) {
  const locale_t locale = Utf8Locale();
  // ASCII letters fold alike in every locale; only other text needs the Unicode case mapping.
  if (locale == nullptr || IsAscii(name)) return FoldAscii(name);

  // mbrtowc and wcrtomb take the thread's locale: switch to the Unicode one for the duration.
  const locale_t previous = uselocale(locale);
  std::string folded;
  folded.reserve(name.size());
  mbstate_t in{};
  size_t pos = 0;
  while (pos < name.size()) {
    wchar_t wc = 0;
    const size_t used = mbrtowc(&wc, name.data() + pos, name.size() - pos, &in);
    if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      // A NUL, a malformed or a cut-off sequence: keep the byte and start afresh after it.
      folded.push_back(name[pos]);
      in = mbstate_t{};
      ++pos;
      continue;
    }
    char encoded[MB_LEN_MAX];
    mbstate_t out{};
    const size_t length = wcrtomb(encoded, static_cast<wchar_t>(towupper_l(wc, locale)), &out);
    if (length == static_cast<size_t>(-1)) {
      folded.append(name.substr(pos, used));
    } else {
      folded.append(encoded, length);
    }
    pos += used;
  }
  uselocale(previous);
  return folded;
}

std::optional<std::string> FoldKeyPath(std::string_view path) {
  std::optional<std::vector<std::string>> names = SplitKeyPath(path);
  if (!names) return std::nullopt;
  std::string folded;
  for (const std::string& name : *names) {
    if (!folded.empty()) folded.push_back('\\');
    folded += FoldName(name);
  }
  return folded;
}

}  // namespace platform::registry
