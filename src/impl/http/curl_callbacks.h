#pragma once

#include <cstddef>
#include <string>

namespace http {

// An answer's body and the most bytes it may hold.
struct BoundedBody {
  std::string& text;
  size_t limit;
};

// libcurl write callback: appends the block to the BoundedBody that `user` points to. A block
// that would take the body beyond its limit ends the transfer (result 23) and is not kept.
size_t CurlWriteBody(char* data, size_t size, size_t count, void* user);

// libcurl header callback: appends the header line to the `headers` of the HttpResponse that
// `user` points to. A line that would take them beyond TransferLimits::max_header_bytes ends
// the transfer (result 23) and is not kept.
size_t CurlWriteHeader(char* data, size_t size, size_t count, void* user);

// libcurl write callback that drops the answer's body (the upload has no use for it, and
// libcurl's own default would print it on standard output).
size_t CurlDiscardBody(char* data, size_t size, size_t count, void* user);

}  // namespace http
