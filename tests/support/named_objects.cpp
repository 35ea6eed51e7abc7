/*
 * Lists the /dev/shm entries whose file name starts with the named-object prefix that
 * platform::named gives for an installation root, or for the process's own root.
 */
#include "tests/support/named_objects.h"

#include "platform/named/names.h"

namespace testsupport {
namespace {

std::set<std::string> ObjectsStartingWith(const std::string& prefix) {
  std::set<std::string> objects;
  // A missing /dev/shm makes directory_iterator throw std::filesystem::filesystem_error.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    std::string name = entry.path().filename();
    if (name.starts_with(prefix)) objects.insert(std::move(name));
  }
  return objects;
}

}  // namespace

std::set<std::string> NamedObjects(const std::filesystem::path& root) {
  return ObjectsStartingWith(platform::named::ObjectFilePrefix(root));
}

std::set<std::string> NamedObjects() { return ObjectsStartingWith(platform::named::ObjectFilePrefix()); }

}  // namespace testsupport
