#pragma once

namespace utils {

// Whether the client's "Image" component folder lies on a solid-state drive: 1 yes, 0 no, as
// the registry value "VDIImageDiscType" (REG_QWORD, machine hive, client key) says. The first
// call starts UpdateVdiImageDiscType on a background thread (once per process; a thread that
// cannot be created throws std::system_error, and a later call tries again). While the value is
// absent the answer is 0 and the registry is read again next time; once present its low 32
// bits are kept for the rest of the process.
int GetVdiImageDiscType();

// Waits until the update that GetVdiImageDiscType started has finished (at once when none was
// started). The process's end waits for it too.
void WaitForVdiImageDiscUpdate();

// Writes "VDIImageDiscType": 1 when the drive letter of the Image folder
// (ClientPaths::GetComponentDir(3), which creates it) is one of the solid-state letters of a
// FixedDriveMap, else 0 (also when there is no solid-state drive or the folder has no letter).
void UpdateVdiImageDiscType();

}  // namespace utils
