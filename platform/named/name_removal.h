#pragma once

#include <sys/types.h>

#include <chrono>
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
//
// One exception: an emptied object. Every object gets its full size before its name is published
// and none is ever shrunk, so an empty file was truncated by someone outside the protocol; its
// holders fail at their next access, but one that never touches it would hold its name for ever.
// Its name is removed by an opener that holds a shared flock on it and takes its exclusive OFD
// record lock (fcntl, independent of flock): removers of emptied objects keep each other off with
// that lock, and removers by the exclusive flock cannot hold theirs at the same time, so every
// check and unlink is still alone. A fresh object then takes the name.
namespace platform::named::detail {

// Removes `path` when it still names the file open as `fd` (device `dev`, inode `ino`) and that
// file's exclusive flock can be had at once: when no handle anywhere holds the object. True when
// the name was removed. Leaves `fd` locked or without a lock: only closing it is left to do.
bool RemoveNameIfUnheld(int fd, const std::filesystem::path& path, dev_t dev, ino_t ino);

// Removes `path` when it still names the emptied file open (for writing) as `fd`, on which `fd`
// holds a shared flock, under the file's exclusive OFD lock. Another remover holds that lock
// only while it checks and unlinks: waits for it until `deadline`. True when the name is no
// longer the file's (removed here or before); false when the lock could not be had in time or
// the name could not be removed. The OFD lock goes when `fd` is closed.
bool RemoveEmptiedName(int fd, const std::filesystem::path& path, dev_t dev, ino_t ino,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace platform::named::detail
