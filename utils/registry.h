#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

// The registry's predefined root keys, under their Windows names.
using HKEY = platform::registry::Root;
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::kLocalMachine;
inline constexpr HKEY HKEY_CURRENT_USER = HKEY::kCurrentUser;
inline constexpr HKEY HKEY_CLASSES_ROOT = HKEY::kClassesRoot;

// Registry access. Every call opens and closes its own key, never throws for a registry failure
// and never logs: a read gives its fallback or an empty optional, a write or delete gives false.
// Key paths and names are read up to their first NUL.
namespace utils {

// A REG_SZ or REG_EXPAND_SZ value (the latter unexpanded) that ends in its NUL, up to its first
// NUL; otherwise `fallback` (up to its first NUL).
std::wstring RegReadString(HKEY root, std::wstring_view key, std::wstring_view name, std::wstring_view fallback);

// A REG_QWORD value of at most 8 bytes (little-endian); empty for anything else.
std::optional<uint64_t> RegReadQword(HKEY root, std::wstring_view key, std::wstring_view name);

// Writes a REG_SZ value (UTF-16LE with its NUL), creating the key when it is missing. With an
// empty name and an empty text it only makes sure that the key exists. An empty name is the
// key's default value.
bool RegWriteString(HKEY root, std::wstring_view key, std::wstring_view name, std::wstring_view text);

// Writes an 8-byte REG_QWORD value, creating the key when it is missing.
bool RegWriteQword(HKEY root, std::wstring_view key, std::wstring_view name, uint64_t value);

// Deletes one value. True when it is gone afterwards (also when it or its key never existed).
bool RegDeleteValue(HKEY root, std::wstring_view key, std::wstring_view name);

// Deletes the key with all its sub-keys and values. True when the key is gone afterwards (also
// when it never existed). A sub-key that cannot be deleted stops the deletion: it, the key and
// the sub-keys not yet reached stay, those deleted before it stay deleted.
bool RegDeleteTree(HKEY root, std::wstring_view key);
// The same, with the store's answer: kOk when the key is gone afterwards, else the refusal that
// stopped the deletion (platform::registry::StatusText says it in words).
platform::registry::Status RegDeleteTreeStatus(HKEY root, std::wstring_view key);

}  // namespace utils
