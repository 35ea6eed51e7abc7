#pragma once

#include <sys/types.h>

#include <filesystem>

// How names of named objects go away without ever taking a live object's name.
//
// Every handle holds a shared flock on its object's file for as long as it lives. A creator
// initialises its object in an unnamed file (O_TMPFILE) and takes its shared lock there, before
// linkat gives the file its name: an object being made is not in /dev/shm at all, and from the
// moment it has a name its creator's lock is on it. A name is removed only by whoever holds the
// object's exclusive flock (which any holder's shared lock keeps off, so only when no handle in
// any process holds it), and only while the name still names that very file. As every remover
// keeps the exclusive lock while it checks and unlinks, and linkat never replaces a name that
// exists, the name cannot change between the check and the unlink. An opener that found a name
// and has not taken its lock yet may see that name removed; it checks the name again once its
// lock is taken, and starts over when it has changed.
namespace platform::named::detail {

// Removes `path` when it still names the file open as `fd` (device `dev`, inode `ino`) and that
// file's exclusive flock can be had at once: when no handle anywhere holds the object. True when
// the name was removed. Leaves `fd` locked or without a lock: only closing it is left to do.
bool RemoveNameIfUnheld(int fd, const std::filesystem::path& path, dev_t dev, ino_t ino);

}  // namespace platform::named::detail
