#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

// JSON texts that come from other processes on the bus (packets, query answers). Nesting is
// limited before any value is built: building, copying and destroying values recurse, so a text
// nested a hundred thousand levels deep would overflow the stack of the thread that reads it.
namespace ipc {

inline constexpr int kMaxJsonDepth = 64;

// Whether arrays and objects in `text` nest deeper than `limit` levels (strings are skipped).
bool NestedDeeperThan(std::string_view text, int limit);

// The JSON value of `text`; a discarded value when it is not JSON or nests deeper than
// kMaxJsonDepth, which also prints one line on standard error naming `what`.
nlohmann::json ParseBoundedJson(std::string_view text, const char* what);

}  // namespace ipc
