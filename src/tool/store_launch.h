#pragma once

#include <cstdint>
#include <string>

// Starting the store client, or handing it a command, when an install has ended or the client
// was installed already. The store starts as the desktop user, with "zerivivo://" commands
// (pseudo-protocol) on its command line; a running store gets a ready-made command over the
// bus instead. None of these reports or retries a failure: a failed start or send is logged and
// dropped. They run on the calling front-end's thread.

// A complete command: sent to a running store as bus message 10003 {"content": content} (Global
// namespace only, nothing started); otherwise the store is started with it, silently unless the
// pull-up type is 1.
void LaunchMarketWithContent(const std::string& content);

// The window-active start with the configuration's channel and report info, silent for pull-up
// type 2; nothing (one log line) for pull-up type 0.
void DirectlyLaunchMarket();

// The app pull-up start for the configured app: silent for pull-up type 2 or install priority 1,
// pulling the app up for app pull-up type 2.
void NotifyMarketLaunch();

// The three starts with their commands. Texts are inserted as they are given; callers percent-
// encode report and extra info.
void LaunchStoreWindowActive(uint32_t channel_id, const std::string& report_info, bool silent);
void LaunchStoreInstallAndNotice(uint32_t channel_id, const std::string& package_name, int game_type,
                                 const std::string& apk_channel);
void LaunchStoreAutoAdaptiveEnv(uint32_t channel_id, const std::string& package_name, int game_type,
                                const std::string& extra_info, const std::string& report_info, bool silent,
                                bool app_pullup);
