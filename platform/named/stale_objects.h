#pragma once

namespace platform::named {

// What one sweep did.
struct SweepCounts {
  int examined = 0;  // files under the root's prefix looked at
  int opened = 0;    // of those, opened to try their lock
  int removed = 0;   // stale names removed
};

// The most files under the root's prefix one sweep looks at, in the order the folder lists them.
// An installation holds some dozens of objects at once (a bus channel takes 14), so on a normal
// machine a sweep sees every one. Looking at a file costs a stat, and an open, a lock attempt and
// a close when the sweep could remove it: a sweep stays within a few milliseconds, however many
// files someone planted under the prefix (30,000 planted by another user cost a desktop user's
// first named-object call half a second when every one was opened). When more lie there, a stale
// object beyond the bound goes once a sweep reaches it (removed files make room; other users'
// files keep their places) or when its name is next opened, which removes a stale name too.
inline constexpr int kMaxFilesPerSweep = 256;

// Removes the objects of this process's root whose every holder ended without releasing them (a
// killed process cannot): every /dev/shm/zv.<tag>.* file (up to the bound above) whose exclusive
// flock can be had at once, following the protocol of name_removal.h, so that no object a live
// process holds or is publishing is ever touched, nor anything outside the root's tag. A file
// this process could not remove is not opened at all: in the sticky /dev/shm only its owner or
// root may unlink it, so another user's files (planted ones among them) are left to that user.
// Runs by itself once per process, before its first create or open of a named object.
SweepCounts SweepStaleObjects();

}  // namespace platform::named
