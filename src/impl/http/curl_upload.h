#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "src/impl/http/http_response.h"

namespace http {

// POST of a multipart form of three parts, in this order: "cache-control:" = "no-cache",
// "content-type:" = "multipart/form-data" (plain form fields, colon included in the name), and
// "file" with the file name "data" carrying the content of `file`, streamed from disk. A file
// that cannot be opened, a link or anything but a regular file makes an empty "file" part; the
// upload goes on. The answer's body is dropped. Blocks the calling thread until the transfer
// ends; reports the call as "cgi_monitor" with the file's first bytes as the request body.
// Once `stop` (when given) is set from another thread, the transfer ends at libcurl's next
// progress call, which comes at least about once a second (result 42, aborted by callback).
HttpResponse CurlUploadFile(const std::string& url, const std::filesystem::path& file,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace http
