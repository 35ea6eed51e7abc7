#pragma once

#include <string>

// The installer's start-up and shut-down around its front-end (win_main.cpp runs them).

// The single-instance base name, the source of the environment-status report, and the firewall
// rule's name.
inline constexpr char kInstallerName[] = "RovazivoRevizuzad.exe";
inline constexpr wchar_t kFirewallRuleName[] = L"Rovazivo Revizuzad";

// Sets the user's locale; when its code set is not UTF-8, LC_CTYPE becomes "C.UTF-8" (the 7-Zip
// library needs it). Returns the locale name that was switched from, empty when none was.
std::string SetUpLocale();

// The start-up sequence: log, client record, configuration, firewall record, reporting,
// self-update, crash handler, the boxes' feedback actions, skin, bus, and the single-instance
// rule. False when the process
// is to shut down and exit with 0: a newer installer took over, or another installer runs.
bool Initialize();

// The shut-down sequence: the bus (its receiver, then up to 4 s for running handlers), the
// firewall record, the diagnosis uploads (stopped, then up to 3 s for their threads),
// reporting, the log. Runs on every way out. False when bus handlers or a diagnosis thread were
// still running when their wait ended (the process must then end without destroying what they
// use).
bool Shutdown();

// Removes the install-resources folder with everything in it; errors are ignored.
void CleanInstallResources();

// Starts the environment-status report on a counted reporting thread.
void EnvStatusThread();

// The process's command line as the log shows it: every argument quoted, separated by blanks.
std::string LoggedCommandLine();

// The single-instance name: the base name, or for a download-only installer the base name and
// the channel id ("RovazivoRevizuzad.exe-2000").
std::string SingleInstanceName();
