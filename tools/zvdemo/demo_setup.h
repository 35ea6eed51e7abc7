#pragma once

#include <string>
#include <vector>

namespace zvdemo {

// Exit status for a command line that the program does not accept.
inline constexpr int kExitUsage = 2;
// Exit status when the program could not do its work (manifest, registry, files).
inline constexpr int kExitFailed = 1;

// The component's setup program ("Setup.exe" in the unpacked component folder). It accepts
// exactly the installer's setup options (install, no-create-desktop-link and
// no-create-start-menu-link with the value 1, and no-create-service with an empty value or left
// out), reads "zvdemo-manifest.json" beside its own executable file, copies the component's files
// beneath the install folder recorded in the registry ("InstallPath" under the client key of
// HKEY_LOCAL_MACHINE), records the component's "Version" under the component's own key and exits
// with the manifest's exit code. A manifest with a non-zero exit code stands for a setup that
// fails: nothing is copied or recorded. When ZVDEMO_SETUP_HOLD names the manifest's component,
// the setup, its work done, prints "zvdemo: <component> setup holds until its input ends" and
// reads its standard input to the end before it exits: a setup that is still running.
int RunSetup(const std::vector<std::string>& args);

}  // namespace zvdemo
