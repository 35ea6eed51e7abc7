#pragma once

namespace platform::named {

// What one sweep did.
struct SweepCounts {
  int opened = 0;   // files opened to try their lock
  int removed = 0;  // stale names removed
};

// The most files one sweep opens. An installation's processes hold some dozens to a few hundred
// objects at once (a bus channel takes 14, each size of long message a pool of its own), so this
// covers them and what killed holders left; opening and locking this many costs a process a few
// milliseconds at most. Stale names beyond it wait for a later process's sweep, or go when their
// name is next opened.
inline constexpr int kMaxFilesOpenedPerSweep = 1024;

// Removes the objects of this process's root whose every holder ended without releasing them (a
// killed process cannot): every /dev/shm/zv.<tag>.* file whose exclusive flock can be had at once,
// following the protocol of name_removal.h, so that no object a live process holds or is
// publishing is ever touched, nor anything outside the root's tag. Files this process could not
// remove are not opened at all: in the sticky /dev/shm only their owner or root may unlink them,
// so another user's files (planted ones among them) are left to that user. Runs by itself once per
// process, before its first create or open of a named object.
SweepCounts SweepStaleObjects();

}  // namespace platform::named
