#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace diagnosis {

// Sends the diagnosis bundle `archive` to the maker's log-upload service under `remote_path`:
// the gateway (its test host when "api_debug_mode" is 1) at
// "/upload/callback_log?remote_path=<remote_path>", as the multipart upload of
// http::CurlUploadFile with the HTTP client's time-outs, TLS verified. Only a bundle is sent: a
// regular file named "ZerivivoDiagnosis-<tick>.7z" directly in the client's temporary folder.
// Nothing there: false, no request, no log line (the collection wrote no archive). A link or
// anything else: false, no request, a log line. A sent archive is deleted whatever the answer;
// a status above 399 or a transport failure is logged and gives false. `stop` (when given) ends
// the transfer once set from another thread.
bool Upload(const std::string& remote_path, const std::filesystem::path& archive,
            const std::atomic<bool>* stop = nullptr);

}  // namespace diagnosis
