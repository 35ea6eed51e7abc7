#pragma once

// The installer's whole run: start-up, the front-end with the engine until the install has
// ended, shut-down. Returns the process's exit code: the run's error code, 0 when start-up
// ended early, 64 when this build has no front-end for the configured kind (or the install
// window has no display). When a run had to be left running, a front-end's request is still at
// work (or bus handlers outlived the shut-down's wait) it ends the process itself with the run's
// code instead of returning. While the front-end runs, a stop signal (main has
// installed them) is the user's stop, logged as "stop by signal <n>".
int WinMain();
