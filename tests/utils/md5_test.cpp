/*
 * Checks the MD5 routines against the RFC 1321 vectors and against OpenSSL's one-call digest.
 * Md5Hex drives the streaming interface (Init, then Update per piece, then Final), so the same
 * message can be fed whole or in pieces that straddle the 64-byte block. GetFileMd5 is checked on
 * files of sizes around its read block, on an empty file and on paths it cannot read, for which it
 * returns the text null. Digests are compared as uppercase hex, as BytesToHex writes them.
 */
#include "utils/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/sandbox.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

// Feeds the message in pieces of at most `piece` bytes.
std::string Md5Hex(std::string_view message, size_t piece) {
  utils::MD5Context context;
  utils::MD5Init(context);
  for (size_t pos = 0; pos < message.size(); pos += piece) {
    const std::string_view part = message.substr(pos, piece);
    // MD5Update takes a 32-bit length, so each piece's size is narrowed; the pieces here are small
    // enough to fit.
    utils::MD5Update(context, part.data(), static_cast<uint32_t>(part.size()));
  }
  uint8_t digest[16];
  EXPECT_TRUE(utils::MD5Final(digest, context));
  return utils::BytesToHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

// The test suite of RFC 1321, appendix A.5.
struct Rfc1321Case {
  std::string message;
  std::string digest;
};
const Rfc1321Case kRfc1321[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(Md5Context, Rfc1321VectorsWholeAndInPieces) {
  for (const auto& c : kRfc1321) {
    SCOPED_TRACE(c.message);
    // A piece of at least 1 keeps the loop advancing. For the empty message the loop never runs,
    // so only Init and Final act.
    EXPECT_EQ(Md5Hex(c.message, std::max<size_t>(c.message.size(), 1)), c.digest);
    // 63, 64 and 65 split the input around the 64-byte block, so input that ends mid-block and is
    // completed by a later Update is exercised.
    for (size_t piece : {1, 3, 63, 64, 65}) EXPECT_EQ(Md5Hex(c.message, piece), c.digest) << "pieces of " << piece;
  }
}

TEST(Md5Context, StartsAfreshAfterFinal) {
  utils::MD5Context context;
  uint8_t digest[16];
  utils::MD5Init(context);
  utils::MD5Update(context, "abc", 3);
  ASSERT_TRUE(utils::MD5Final(digest, context));

  utils::MD5Init(context);
  utils::MD5Update(context, "a", 1);
  ASSERT_TRUE(utils::MD5Final(digest, context));
  // kRfc1321[1] is the digest of a, showing that the earlier abc left nothing behind once Init ran
  // again.
  EXPECT_EQ(utils::BytesToHex(std::string_view(reinterpret_cast<const char*>(digest), 16)), kRfc1321[1].digest);

  // A finished context gives no digest until it is started again.
  utils::MD5Update(context, "a", 1);
  EXPECT_FALSE(utils::MD5Final(digest, context));
  // On refusal the digest buffer holds all zero bytes rather than the previous digest.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(digest), 16), std::string(16, '\0'));
}

std::string OneShotMd5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and sets length to 16 for MD5.
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), 1);
  return utils::BytesToHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Sizes around the 64 KiB read block and one file of many blocks, against a one-call digest of
// the same bytes.
TEST(GetFileMd5, MatchesDigestOfWholeContent) {
  const fs::path dir = testsupport::MakeTestDir("md5_files");
  for (size_t size : {0, 1, 63, 64, 65, 65535, 65536, 65537, 2 * 65536, 5 * 65536 + 12345}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    uint32_t seed = static_cast<uint32_t>(size) + 1;
    for (char& c : content) {
      // A linear congruential step seeded by the size, keeping the high byte, gives reproducible
      // content that differs per size.
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    const fs::path file = dir / ("gr\xC3\xB6\xC3\x9F" "e-" + std::to_string(size) + ".bin");
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

    EXPECT_EQ(utils::GetFileMd5(file), OneShotMd5Hex(content));
  }
}

TEST(GetFileMd5, EmptyFileIsTheDigestOfTheEmptyMessage) {
  const fs::path file = testsupport::MakeTestDir("md5_empty") / "empty";
  std::ofstream(file, std::ios::binary).close();
  EXPECT_EQ(utils::GetFileMd5(file), "D41D8CD98F00B204E9800998ECF8427E");
}

// A folder opens like a file here but every read fails: the digest gives up at once.
TEST(GetFileMd5, UnreadablePathsGiveNull) {
  const fs::path dir = testsupport::MakeTestDir("md5_unreadable");
  EXPECT_EQ(utils::GetFileMd5(dir / "missing.bin"), "null");
  EXPECT_EQ(utils::GetFileMd5(dir), "null");
}

}  // namespace
