#pragma once

namespace utils {

// Whether the process runs with administrator rights: here, as root.
bool IsProcessElevated();

// Whether the system is Windows 7. Never on this platform; callers keep their Windows 7 paths.
bool IsWindows7();

}  // namespace utils
