/*
 * Measures nesting with one flat scan before nlohmann::json builds any value, so a text that nests
 * too deeply is dropped without recursion.
 */
#include "ipc/bounded_json.h"

#include <cstdio>

namespace ipc {

bool NestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // For example, "[[1]]" with limit 1 returns true at the second '['.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

nlohmann::json ParseBoundedJson(std::string_view text, const char* what) {
  if (NestedDeeperThan(text, kMaxJsonDepth)) {
    std::fprintf(stderr, "bus: %s nested deeper than %d levels, dropped\n", what, kMaxJsonDepth);
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  // With false, parse gives a discarded value instead of throwing on text that is not JSON.
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace ipc
