#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "segdl/options.h"
#include "segdl/result.h"

namespace segdl {

// The digests a finished file can be checked with (`Options::hash_type`).
enum HashType : int32_t { HASH_MD5 = 0, HASH_CRC32 = 1, HASH_SHA1 = 2, HASH_SHA256 = 3 };

// Digests of a file as lower-case hexadecimal text in `digest`: MD5 (32 digits), CRC-32 of
// ISO-HDLC (8 digits), SHA-1 (40 digits) and SHA-256 (64 digits). The path form opens the file
// for reading and closes it again; the stream form reads from the stream's start and leaves it
// open. Before each chunk the stop events of `options` are tested: a stop gives CANCELED. A file
// that cannot be opened or read gives CALCULATE_HASH_FAILED.
Result GetFileMd5(const std::string& path, const Options& options, std::string& digest);
Result GetFileMd5(FILE* stream, const Options& options, std::string& digest);
Result GetFileCrc32(const std::string& path, const Options& options, std::string& digest);
Result GetFileCrc32(FILE* stream, const Options& options, std::string& digest);
Result GetFileSha1(const std::string& path, const Options& options, std::string& digest);
Result GetFileSha1(FILE* stream, const Options& options, std::string& digest);
Result GetFileSha256(const std::string& path, const Options& options, std::string& digest);
Result GetFileSha256(FILE* stream, const Options& options, std::string& digest);

// The digest `hash_type` names; CALCULATE_HASH_FAILED for a type outside HashType.
Result GetFileHash(int32_t hash_type, const std::string& path, const Options& options, std::string& digest);
Result GetFileHash(int32_t hash_type, FILE* stream, const Options& options, std::string& digest);

}  // namespace segdl
