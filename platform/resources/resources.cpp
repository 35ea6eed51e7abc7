/*
 * Keeps a process-wide list of embedded resources: each Registration appends one entry during
 * static initialisation, and Find scans that list for an entry matching both id and type.
 */
#include "platform/resources/resources.h"

#include <vector>

namespace platform::resources {
namespace {

// Filled during static initialisation, read-only afterwards.
std::vector<Resource>& Table() {
  // A function-local static is built on first call, so registrations from other translation units
  // never reach it before it exists.
  static std::vector<Resource> table;
  return table;
}

}  // namespace

Registration::Registration(int id, std::string_view type, const unsigned char* begin, const unsigned char* end) {
  Table().push_back(Resource{id, type, std::span<const unsigned char>(begin, end)});
}

const Resource* Find(int id, std::string_view type) {
  for (const Resource& resource : Table()) {
    // The first match wins, so a later entry with the same id and type is never returned.
    if (resource.id == id && resource.type == type) return &resource;
  }
  return nullptr;
}

}  // namespace platform::resources
