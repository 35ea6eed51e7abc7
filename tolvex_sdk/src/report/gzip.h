#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// gzip (RFC 1952) as zlib writes and reads it, for the reporting packages.
namespace Tolvex {

// Largest output GzipDecompress produces; a member that inflates beyond it is refused.
inline constexpr size_t kMaxInflatedSize = 16 * 1024 * 1024;

// Deflates the whole input into one gzip member (default level, window bits 31, memory level 8,
// default strategy), appended to out. 1 on success, -1 on failure.
int GzipCompress(std::string_view in, std::string& out);

// Inflates one gzip member, appended to out; bytes after the member's end are ignored and a
// truncated member gives what could be inflated. 0 on success, -1 on damaged data or when the
// output would pass `limit` bytes.
int GzipDecompress(std::string_view in, std::string& out, size_t limit = kMaxInflatedSize);

}  // namespace Tolvex
