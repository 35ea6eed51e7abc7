#pragma once

#include <string>
#include <vector>

namespace zvdemo {

// The store client ("DuroviraZuraz.exe"). It records its start (start_record.h). When its
// "--pseudo-protocol" command asks it to install an app (the installer's
// "zerivivo://app/installAndNoticeDownloader?..." and "zerivivo://app/callAppAutoAdaptiveEnv?..."
// commands, the app in "pkgname", its type in "game_type"), it reports that app's states to the
// installer over the message bus as the store does, as client type "AppStore" sending message
// 50001 to the installer's channel in both namespaces: the download in steps (progress "0",
// "0.25", "0.5", "0.75", "1"), "app_download_complete", "app_install_start", "app_installing"
// and "app_install_complete", a moment apart. Each state is appended to app_states.jsonl in the
// starts folder as {"app_id", "state", "progress", "delivered"}; a state that no installer
// takes ends the reports. When ZVDEMO_STORE_HOLD names a file, the store holds after the
// download's "0.5" until that file exists (at most a minute), so that the step can be seen.
// Exits with 0 once done, with 1 when its start cannot be recorded.
int RunStore(const std::vector<std::string>& args);

}  // namespace zvdemo
