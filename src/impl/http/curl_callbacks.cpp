#include "src/impl/http/curl_callbacks.h"

#include <string>

#include "src/impl/http/http_response.h"
#include "src/impl/http/transfer_limits.h"

namespace http {
namespace {

// Appends the block unless that takes `text` beyond `limit`; returns what libcurl expects: the
// block's size when kept, 0 (a write error) when not.
size_t AppendWithin(std::string& text, const char* data, size_t size, size_t count, size_t limit) {
  const size_t bytes = size * count;
  if (bytes > limit || text.size() > limit - bytes) return 0;
  text.append(data, bytes);
  return bytes;
}

}  // namespace

size_t CurlWriteBody(char* data, size_t size, size_t count, void* user) {
  BoundedBody& body = *static_cast<BoundedBody*>(user);
  return AppendWithin(body.text, data, size, count, body.limit);
}

size_t CurlWriteHeader(char* data, size_t size, size_t count, void* user) {
  return AppendWithin(static_cast<HttpResponse*>(user)->headers, data, size, count,
                      CurrentTransferLimits().max_header_bytes);
}

size_t CurlDiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace http
