#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

class EngineClock;

// The diagnosis upload that the feedback actions start: a new bundle is named, collected and
// uploaded on a counted detached thread (utils::DetachedThreads), at most one start per 60 s.
// The thread holds copies of the bundle's names only. StartDiagnosisUpload is called from any
// thread (the UI threads); its state is kept under a lock. Shut-down sets the stop flag and
// waits for the threads within a bound.

// One bundle: the remote path it is uploaded under and the local archive it is collected into.
struct DiagnosisBundle {
  std::string remote_path;
  std::filesystem::path archive;
};

// "%Y/%m/%d": the local date of the clock reading `when` (its 100-ns count divided by 10^7 gives
// the seconds since 1970).
std::string FormatDatePath(std::chrono::system_clock::time_point when);

// "zerivivo/diagnosis/<FormatDatePath of when>/<device id>/<tick text>.7z".
std::string MakeDiagnosisRemotePath(const std::string& tick_text, std::chrono::system_clock::time_point when);

// The bundle of the system-clock reading `when`: its tick text names both the remote path and
// the archive "ZerivivoDiagnosis-<tick>.7z" in the client's temporary folder (empty when that
// folder cannot be had).
DiagnosisBundle NameDiagnosisBundle(std::chrono::system_clock::time_point when);

// The thread's body: collects the bundle and, when the archive was written, uploads it (the
// archive is deleted after). True when the upload succeeded. `stop` ends the collection between
// copied files and the transfer at its next progress call.
bool DiagnosisThread(const DiagnosisBundle& bundle, const std::atomic<bool>& stop);

// Starts a new bundle when none was accepted in the last 60 s (steady clock) and returns its
// remote path, at once; the collection and upload go on in the background. Within the 60 s
// nothing starts and the last accepted bundle's remote path comes back. When no bundle can
// start (no temporary folder, no thread, or shut-down has begun) the last start stays, a line
// is logged and the text is empty.
std::string StartDiagnosisUpload();

// Waits up to `bound` until no diagnosis thread runs; true when none does.
bool WaitForDiagnosisUploads(std::chrono::milliseconds bound);

// Shut-down: sets the stop flag (no bundle starts from now on, running ones end early), then
// WaitForDiagnosisUploads. False when a thread still ran at the end of the wait.
bool StopDiagnosisUploads(std::chrono::milliseconds bound);

// Replaces the system and steady clocks StartDiagnosisUpload reads; nullptr restores the real
// ones.
void SetDiagnosisClockForTesting(std::shared_ptr<const EngineClock> clock);
