#pragma once

namespace platform::named {

// Removes the objects of this process's root whose every holder ended without releasing them (a
// killed process cannot): every /dev/shm/zv.<tag>.* file whose exclusive flock can be had at once,
// following the protocol of name_removal.h, so that no object a live process holds or is
// publishing is ever touched, nor anything outside the root's tag. Files this process may not
// open (another user's Local objects) are left to that user's processes. Runs by itself once per
// process, before its first create or open of a named object.
void SweepStaleObjects();

}  // namespace platform::named
