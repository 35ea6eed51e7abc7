#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named/error.h"

namespace platform::named {

// Object names follow Windows: "Global\<name>" lies in the machine-wide namespace, "Local\<name>"
// and a name without prefix in the namespace of the desktop user. The name after the prefix may
// hold any character except NUL and backslash. Each object is the file
//   /dev/shm/zv.<tag>.<G|L<uid>>.<escaped name>
// where <tag> is a short hash of ZERIVIVO_ROOT, so installations under different roots (parallel
// test runs among them) never meet.

enum class Namespace { kGlobal, kLocal };

// Checks a full name (prefix included) as every open does: not empty, no NUL, no backslash after
// the prefix, and short enough for its file name to fit NAME_MAX. Use it on names that come from
// peers (shared memory, messages) before building anything from them.
Error ValidateName(std::string_view name);

// The file that stands for `name`, or nullopt with the reason in `*error` (when given).
std::optional<std::filesystem::path> ObjectPath(std::string_view name, Error* error = nullptr);

// The start of the file name of every object of the installation under `root`: "zv.<tag>.".
std::string ObjectFilePrefix(const std::filesystem::path& root);
// The same for this process's root (ZERIVIVO_ROOT).
const std::string& ObjectFilePrefix();

// Reversible escaping that keeps any name a single path component: ASCII letters, digits, "_",
// "-" and "." stay; every other byte becomes "%XX" (upper-case hex).
std::string EscapeName(std::string_view name);
// The inverse; nullopt for text that EscapeName cannot have produced.
std::optional<std::string> UnescapeName(std::string_view escaped);

namespace detail {

// Where every named object's file lies.
inline constexpr char kShmDir[] = "/dev/shm";

struct ResolvedName {
  Namespace space = Namespace::kLocal;
  uid_t local_uid = 0;  // Local namespace: the user who owns its objects
  gid_t local_gid = 0;
  std::filesystem::path path;
};

std::optional<ResolvedName> Resolve(std::string_view name, Error* error);

}  // namespace detail
}  // namespace platform::named
