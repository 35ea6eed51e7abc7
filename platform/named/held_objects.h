#pragma once

#include <sys/types.h>

#include <filesystem>

namespace platform::named {

// Releases every named object this process still holds, as closing each handle would: a name
// goes when no other process holds its object. Memory stays mapped until the process ends, for
// threads that may still touch it; the handles stay usable, but their names may be gone. Runs by
// itself at the process's normal end (exit, or the return from main), so that objects held by
// process-lifetime singletons go as they do on Windows; a program that ends with _exit calls it
// first. Does nothing in a child made with fork, which shares its parent's locks.
void ReleaseHeldObjects();

// Has ReleaseHeldObjects run `hook` first, before it releases anything (each hook once, only in
// this process): for a layer above whose peers must be done with its objects before their names
// can go.
void RunBeforeRelease(void (*hook)());

namespace detail {

// The file of one handle to a named object, on which the handle holds a shared flock.
struct HeldFile {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::filesystem::path path;  // the object's name in /dev/shm; empty until published or opened
};

// Adds the file of a complete handle to those ReleaseHeldObjects releases. From here on its
// `fd` and `path` are touched only under the set's lock, by Release or ReleaseHeldObjects.
void Register(HeldFile& file);
// Closes `file` (removing its name when no handle anywhere holds the object any more) and takes
// it out of the set; nothing is left to do when ReleaseHeldObjects has released it already.
void Release(HeldFile& file);

}  // namespace detail
}  // namespace platform::named
