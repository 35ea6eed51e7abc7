#pragma once

#include <filesystem>
#include <string>

#include "src/impl/http/download_limits.h"
#include "src/impl/http/http_response.h"

namespace http {

// GET of `url` whose body is written into `target`, created or truncated. Blocks the calling
// thread until the transfer ends; reports the call as "cgi_monitor". `body` stays empty.
//
// `target` is opened without following a link at its place: a link there (ELOOP) or a missing
// folder (ENOENT) gives that errno value as `error_code`, sends nothing and reports nothing. A
// failed write ends the transfer (result 23); a failed close gives its errno value. A transfer
// that fails part-way leaves what was written; the caller decides about it.
//
// `limits`: a declared body beyond max_bytes ends the transfer before it starts (result 63), a
// streamed one when it grows beyond (result 23); the stop flag ends it with result 42; the time
// limit with result 28.
HttpResponse CurlDownload(const std::string& url, const std::filesystem::path& target,
                          const DownloadLimits& limits = {});

}  // namespace http
