/*
 * Maps Windows-style object names to files in /dev/shm. Resolve strips the prefix and picks the
 * namespace, then escapes the rest and prepends the root tag and the namespace part. It also
 * enforces NAME_MAX on the result. The root prefix and the desktop user are worked out once per
 * process and cached in function-local statics.
 */
#include "platform/named/names.h"

#include <fmt/format.h>
#include <limits.h>
#include <openssl/evp.h>

#include <array>
#include <string>

#include "platform/fs/locations.h"
#include "platform/fs/settings.h"

namespace platform::named {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";

// Short hash of a root: the first 8 bytes of its SHA-256, as hex.
std::string TagOf(const std::string& root) {
  // Sized for any digest; SHA-256 fills 32 bytes, of which only the first 8 are used.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(root.data(), root.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    length = 0;  // cannot happen with the built-in provider; an all-zero tag still works
  }
  std::string hex;
  // Eight bytes become 16 lower-case hex digits; bytes beyond `length` are written as zero.
  for (size_t i = 0; i < 8; ++i) hex += fmt::format("{:02x}", i < length ? digest[i] : 0);
  return hex;
}

// The file-name prefix of this process's root (ZERIVIVO_ROOT).
const std::string& RootPrefix() {
  // Computed on the first call and kept for the life of the process.
  static const std::string prefix = ObjectFilePrefix(platform::fs::CurrentSettings().root);
  return prefix;
}

const platform::fs::DesktopUser& LocalUser() {
  // Local names always resolve to the uid and gid read on the first lookup.
  static const platform::fs::DesktopUser user = platform::fs::GetDesktopUser();
  return user;
}

// '%' is not in this set, so a literal '%' is always escaped (as %25) and can never be mistaken
// for an escape.
bool KeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only upper case is accepted, as EscapeName writes it, so "%2f" is rejected and every name has
  // exactly one escaped form.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error NameError(ErrorCode code, std::string_view name, std::string_view reason) {
  return Error{code, 0, fmt::format("named object {:?}: {}", name, reason)};
}

}  // namespace

std::string EscapeName(std::string_view name) {
  std::string escaped;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (KeptAsIs(byte)) {
      escaped += c;
    } else {
      // Each byte is escaped separately, so a multibyte UTF-8 character gives several %XX groups.
      escaped += fmt::format("%{:02X}", byte);
    }
  }
  return escaped;
}

std::optional<std::string> UnescapeName(std::string_view escaped) {
  std::string name;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '%') {
      if (!KeptAsIs(static_cast<unsigned char>(c))) return std::nullopt;
      name += c;
      continue;
    }
    // Two hex digits must follow: for "ab%4", i is 2 and the size is 4, so 4 >= 4 rejects it.
    if (i + 2 >= escaped.size()) return std::nullopt;
    const int high = HexValue(escaped[i + 1]);
    const int low = HexValue(escaped[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    // For example "%41" is rejected, because it would decode to 'A', which EscapeName writes bare.
    if (KeptAsIs(byte)) return std::nullopt;  // EscapeName keeps these as they are
    name += static_cast<char>(byte);
    // Together with the loop's ++i, this skips the '%' and both digits.
    i += 2;
  }
  return name;
}

namespace detail {

std::optional<ResolvedName> Resolve(std::string_view name, Error* error) {
  auto fail = [&](ErrorCode code, std::string_view reason) -> std::optional<ResolvedName> {
    if (error != nullptr) *error = NameError(code, name, reason);
    return std::nullopt;
  };
  if (name.find('\0') != std::string_view::npos)
    return fail(ErrorCode::kInvalidName, "contains NUL");

  ResolvedName resolved;
  std::string_view object = name;
  // The prefixes match case-sensitively: "global\x" keeps its backslash and is then rejected
  // below.
  if (object.starts_with(kGlobalPrefix)) {
    resolved.space = Namespace::kGlobal;
    object.remove_prefix(kGlobalPrefix.size());
  } else if (object.starts_with(kLocalPrefix)) {
    // "Local\" and no prefix both leave the default kLocal.
    object.remove_prefix(kLocalPrefix.size());
  }
  if (object.empty()) return fail(ErrorCode::kInvalidName, "empty name");
  if (object.find('\\') != std::string_view::npos) {
    return fail(ErrorCode::kInvalidName, "backslash after the namespace prefix");
  }

  // Local objects carry the owner's uid, for example "L1000", so the same name used by different
  // users gives different files.
  std::string space_part = "G";
  if (resolved.space == Namespace::kLocal) {
    resolved.local_uid = LocalUser().uid;
    resolved.local_gid = LocalUser().gid;
    space_part = fmt::format("L{}", resolved.local_uid);
  }
  const std::string file_name =
      fmt::format("{}{}.{}", RootPrefix(), space_part, EscapeName(object));
  // The limit applies after escaping, where each byte outside the kept set takes three characters.
  if (file_name.size() > NAME_MAX) {
    return fail(ErrorCode::kNameTooLong, fmt::format("file name would be {} bytes, the limit is {}",
                                                     file_name.size(), NAME_MAX));
  }
  resolved.path = std::filesystem::path(kShmDir) / file_name;
  return resolved;
}

}  // namespace detail

std::string ObjectFilePrefix(const std::filesystem::path& root) {
  return fmt::format("zv.{}.", TagOf(root.string()));
}

const std::string& ObjectFilePrefix() { return RootPrefix(); }

Error ValidateName(std::string_view name) {
  Error error;
  // The Error is returned as Resolve left it, untouched when the name resolves.
  detail::Resolve(name, &error);
  return error;
}

std::optional<std::filesystem::path> ObjectPath(std::string_view name, Error* error) {
  std::optional<detail::ResolvedName> resolved = detail::Resolve(name, error);
  if (!resolved) return std::nullopt;
  return resolved->path;
}

}  // namespace platform::named
