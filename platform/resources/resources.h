#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Files that the build embeds into a program (zv_add_resource in cmake/zv_resource.cmake), found
// by numeric id and type name as the program's resources.
namespace platform::resources {

struct Resource {
  int id;
  std::string_view type;
  std::span<const unsigned char> data;
};

// The embedded resource with this id and type, or nullptr.
const Resource* Find(int id, std::string_view type);

// Made by the generated code of each embedded file, during static initialisation.
struct Registration {
  Registration(int id, std::string_view type, const unsigned char* begin, const unsigned char* end);
};

}  // namespace platform::resources
