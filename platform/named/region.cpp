/*
 * Region creates or opens a named block of shared memory through SharedObject::Acquire. Its Layout
 * sets only the size, with no initialise or accept step, so the block's contents are never
 * checked. Create and Open differ only in the Disposition they pass.
 */
#include "platform/named/region.h"

#include <utility>

namespace platform::named {

Opened<Region> Region::Acquire(std::string_view name, size_t size,
                               detail::Disposition disposition) {
  detail::Layout layout;
  layout.size = size;
  Opened<detail::SharedObject> opened = detail::SharedObject::Acquire(name, layout, disposition);
  Opened<Region> result;
  result.already_existed = opened.already_existed;
  result.error = std::move(opened.error);
  // The error and already_existed are copied over even when no object was obtained.
  if (opened.object) result.object = Region(std::move(*opened.object));
  return result;
}

Opened<Region> Region::Create(std::string_view name, size_t size) {
  return Acquire(name, size, detail::Disposition::kCreateOrOpen);
}

Opened<Region> Region::Open(std::string_view name, size_t size) {
  return Acquire(name, size, detail::Disposition::kOpenExisting);
}

}  // namespace platform::named
