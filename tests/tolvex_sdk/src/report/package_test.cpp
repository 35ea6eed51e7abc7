/*
 * Tests the building of report packages and the pieces they rely on: parameter escaping, event
 * time, frame layout, AES-CBC with PKCS#7 padding, gzip, the reply decoder and the RSA-wrapped
 * session key. A global environment first installs the test service key and an app key and starts
 * capturing the report log. Frames can then be decoded by the peer codec in testsupport, and log
 * lines can be checked. Most tests build a frame with BuildPackage and compare the decoded layers
 * with what the service expects.
 */
#include "tolvex_sdk/src/report/package.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/report_peer_codec.h"
#include "tests/support/report_peer_key.h"
#include "tests/tolvex_sdk/src/report/report_log_capture.h"
#include "tests/tolvex_sdk/src/report/tagpack_test_util.h"
#include "tolvex_sdk/src/report/aes_cbc.h"
#include "tolvex_sdk/src/report/gzip.h"
#include "tolvex_sdk/src/report/session_key.h"
#include "tolvex_sdk/src/report/tolvex_config.h"

namespace Tolvex {
namespace {

using tagpack_test::FromHex;
using testsupport::DecodedReport;
using testsupport::DecodeReportFrame;
using testsupport::ReportEntries;

constexpr const char* kAppKey = "APPKEY0123456789";

// The code under test wraps its session key under the test service's key, and its packages
// carry kAppKey.
class ReportEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    testsupport::UseReportTestKey();
    TolvexConfig config;
    config.app_key = kAppKey;
    SetSdkConfig(config);
    report_test::CaptureReportLog();
  }
};
// AddGlobalTestEnvironment takes ownership of the environment and runs its SetUp before any test.
// The constant only makes the call happen during static initialisation.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new ReportEnvironment);

constexpr const char* kUpperHex = "0123456789ABCDEF";

// 16 characters, each one of `digits`.
bool IsKey(const std::string& key, const char* digits) {
  return key.size() == 16 && key.find_first_not_of(digits) == std::string::npos;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A failed build or decode is reported here, so callers can use the fields directly.
DecodedReport BuildAndDecode(std::string_view code, const std::map<std::string, std::string>& params) {
  std::string frame;
  EXPECT_TRUE(BuildPackage(code, params, frame));
  DecodedReport report = DecodeReportFrame(frame);
  EXPECT_EQ(report.error, "");
  return report;
}

TEST(PackageTest, EscapesParameterValues) {
  const struct {
    std::string value;
    std::string sent;
  } cases[] = {
      {"a=b&c", "a%3Db%26c"},
      {"line\r\nbreak", "line  break"},
      {"100%", "100%"},
      {"p+q|r", "p%2Bq%7Cr"},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  // Equals, ampersand, plus and bar are percent-encoded, CR and LF each become a space, and a
  // percent sign stays as it is. A value ends at its first NUL.
  for (const auto& c : cases) EXPECT_EQ(EscapeParamValue(c.value), c.sent) << c.value;
}

TEST(PackageTest, EventTimeComesFromTheParameterOrTheClock) {
  const struct {
    std::optional<std::string> value;
    std::optional<int64_t> time;  // nullopt: the current time
  } cases[] = {
      {std::nullopt, std::nullopt},       {"letters", std::nullopt}, {"123abc", 123},
      {"  -42", -42},                     {"", std::nullopt},        {"99999999999999999999", std::nullopt},
      {"9223372036854775807", INT64_MAX},
  };
  // As the rows expect, a leading integer after optional blanks is used and any trailing text is
  // ignored, so 123abc gives 123. Input with no digits, an empty value, or a number past INT64_MAX
  // falls back to the clock.
  for (const auto& c : cases) {
    std::map<std::string, std::string> params;
    if (c.value) params["event_time"] = *c.value;
    const int64_t before = NowMs();
    const int64_t time = GetEventTime(params);
    const int64_t after = NowMs();
    if (c.time) {
      EXPECT_EQ(time, *c.time) << *c.value;
    } else {
      // Clock cases are checked by bracketing the call between two readings of the same clock.
      EXPECT_GE(time, before) << c.value.value_or("(none)");
      EXPECT_LE(time, after) << c.value.value_or("(none)");
    }
  }
  EXPECT_EQ(BuildAndDecode("ev", {{"event_time", "123abc"}}).event_time, 123);
}

TEST(PackageTest, FrameCarriesEveryLayerAsTheServiceReadsIt) {
  const std::map<std::string, std::string> params = {
      {"msg", "a=b&c\r\n100%"}, {"event_code", "y"},   {"A3", "x"}, {"k=ey", "v"},
      {"plus", "p+q|r"},        {"nul", std::string("ab\0cd", 5)}, {std::string("key\0tail", 8), "z"},
  };
  const int64_t before = NowMs();
  std::string frame;
  ASSERT_TRUE(BuildPackage("install_start", params, frame));
  const int64_t after = NowMs();

  ASSERT_GE(frame.size(), 4u);
  // The first two bytes give the whole frame length, high byte first, so a frame holds at most
  // 65535 bytes.
  EXPECT_EQ((static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]), frame.size());
  EXPECT_EQ(frame.substr(frame.size() - 2), "\r\n");

  const DecodedReport report = DecodeReportFrame(frame);
  ASSERT_EQ(report.error, "");
  // tvx_key carries the wrapped session key. The decoder unwraps it with the test key and must get
  // back the key this process uses.
  const ReportEntries header = {
      {"sdk_platform", "2"}, {"encr_type", "rsapost"}, {"version", "v2"},      {"cmd", "request_v2"},
      {"tvx_key", SessionKey().wrapped_key},          {"qel_version", "3.0"}, {"TYPE_COMPRESS", "2"},
  };
  EXPECT_EQ(report.header, header);
  EXPECT_EQ(SessionKey().wrapped_key.size(), 172u);
  EXPECT_EQ(report.session_key, SessionKey().key);
  EXPECT_TRUE(IsKey(report.session_key, kUpperHex));
  EXPECT_EQ(report.number0, 2);
  EXPECT_EQ(report.app_key, kAppKey);
  EXPECT_EQ(report.log_version, "1.1.2.3");
  EXPECT_EQ(report.platform, "win");
  EXPECT_EQ(report.event_code, "install_start");
  EXPECT_GE(report.event_time, before);
  EXPECT_LE(report.event_time, after);
  // Ascending byte order of the keys, keys unchanged, values escaped and cut at a NUL.
  const ReportEntries sent = {
      {"A3", "x"}, {"event_code", "y"}, {"k=ey", "v"}, {std::string("key\0tail", 8), "z"},
      {"msg", "a%3Db%26c  100%"}, {"nul", "ab"}, {"plus", "p%2Bq%7Cr"},
  };
  // A3 comes first because uppercase letters sort before lowercase in byte order. In msg, the CR
  // LF became two spaces.
  EXPECT_EQ(report.params, sent);
}

TEST(PackageTest, EventCodeIsTakenUpToItsNulAndMustNotBeEmpty) {
  EXPECT_EQ(BuildAndDecode(std::string("ev\0tail", 7), {}).event_code, "ev");
  // An empty code, or one that starts with NUL, leaves nothing after the cut. The build then fails
  // and the output string stays as it was.
  for (const std::string& code : {std::string(), std::string("\0ev", 3)}) {
    std::string out = "untouched";
    EXPECT_FALSE(BuildPackage(code, {{"k", "v"}}, out));
    EXPECT_EQ(out, "untouched");
  }
}

TEST(PackageTest, PackagesOfOneProcessShareTheSessionKey) {
  const DecodedReport first = BuildAndDecode("one", {});
  const DecodedReport second = BuildAndDecode("two", {});
  EXPECT_EQ(first.header, second.header);
  // The session key is made once per process, so both frames carry the same wrapped key and the
  // same AES key.
  EXPECT_EQ(first.session_key, second.session_key);
}

TEST(PackageTest, PadsToWholeBlocksWithPkcs7) {
  const std::string key = "0123456789ABCDEF";
  const struct {
    size_t plain;
    size_t cipher;
    char pad;
  } cases[] = {{32, 48, 0x10}, {33, 48, 0x0F}, {0, 16, 0x10}, {47, 48, 0x01}};
  // PKCS#7 always adds 1 to 16 bytes. 32 bytes get a full block of 0x10 to reach 48, 33 get
  // fifteen 0x0F, empty input gets one block of 0x10, and 47 get a single 0x01.
  for (const auto& c : cases) {
    const auto cipher = AesCbcEncrypt(std::string(c.plain, 'g'), key);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), c.cipher);
    const auto plain = AesCbcDecrypt(*cipher, key);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, std::string(c.plain, 'g') + std::string(c.cipher - c.plain, c.pad));
  }
  // 17 bytes are no whole number of 16-byte blocks, and the 9-byte key is refused.
  EXPECT_FALSE(AesCbcDecrypt(std::string(17, 'x'), key));
  EXPECT_FALSE(AesCbcEncrypt("x", "short key"));
}

TEST(PackageTest, OverlongValuesAreCutSoTheFrameFits) {
  // Incompressible enough that 120000 bytes do not fit one frame; two- and three-byte UTF-8
  // characters among them, so a cut can fall inside one.
  std::vector<std::string> pieces = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x99\x82"};
  for (char c = '0'; c <= 'z'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(c))) pieces.emplace_back(1, c);
  }
  // The fixed seed makes the random text the same on every run.
  std::mt19937 random(7);
  std::string big;
  while (big.size() < 120000) big += pieces[random() % pieces.size()];

  std::string frame;
  ASSERT_TRUE(BuildPackage("big", {{"big", big}, {"small", "keep"}}, frame));
  EXPECT_LE(frame.size(), kMaxFrameSize);
  const DecodedReport report = DecodeReportFrame(frame);
  ASSERT_EQ(report.error, "");
  ASSERT_EQ(report.params.size(), 2u);
  const std::string& cut = report.params[0].second;
  EXPECT_LT(cut.size(), big.size());
  EXPECT_GT(cut.size(), 40000u);
  EXPECT_EQ(big.compare(0, cut.size(), cut), 0);
  // A byte whose top bits are 10 is a UTF-8 continuation byte. The first byte not kept must not be
  // one, so the cut falls between characters.
  EXPECT_NE(static_cast<unsigned char>(big[cut.size()]) & 0xC0, 0x80) << "cut inside a character";
  // Only the oversized value is cut; the small one arrives whole.
  EXPECT_EQ(report.params[1], (std::pair<std::string, std::string>{"small", "keep"}));
  EXPECT_TRUE(report_test::LogContains("parameter values cut to"));
}

TEST(PackageTest, PackageThatCannotFitIsRefused) {
  std::mt19937 random(11);
  // Twelve thousand distinct keys with empty values make a frame that cutting values cannot
  // shrink, since there is nothing in them to cut.
  std::map<std::string, std::string> params;
  while (params.size() < 12000) params[std::to_string(random()) + std::to_string(random())] = "";
  std::string out = "untouched";
  EXPECT_FALSE(BuildPackage("many", params, out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(report_test::LogContains("does not fit one frame"));
}

// Verdict encodes a ResponsePackage that holds the given result as a reply value.
std::string Verdict(int32_t result) { return testsupport::EncodeResponsePackageValue(result); }

std::string ReplyFrame(const ReportEntries& data) {
  // Reply frames are encrypted with this process's session key, as the service would answer them.
  return testsupport::EncodeReplyFrame(testsupport::EncodeReplyEnvelope(data), SessionKey().key);
}

TEST(PackageTest, DecodesTheServiceReply) {
  const struct {
    const char* name;
    std::string reply;
    std::optional<int32_t> result;  // nullopt: no ResponsePackage
  } cases[] = {
      {"accepted", ReplyFrame({{"detail", Verdict(0)}}), 0},
      {"refused", ReplyFrame({{"detail", Verdict(-1)}}), -1},
      {"detail second", ReplyFrame({{"other", "x"}, {"detail", Verdict(-1)}}), -1},
      {"first of two details", ReplyFrame({{"detail", Verdict(-1)}, {"detail", Verdict(0)}}), -1},
      {"no detail", ReplyFrame({{"other", Verdict(0)}}), std::nullopt},
      {"detail not a ResponsePackage", ReplyFrame({{"detail", FromHex("00 01")}}), std::nullopt},
      {"three bytes", FromHex("00 03 0D"), std::nullopt},
      {"empty body", FromHex("00 0A 0C 18 0C 2D 00 0C 0D 0A"), std::nullopt},
  };
  // The first detail entry decides the result. A detail that does not decode, a three-byte frame
  // or an empty body gives no ResponsePackage.
  for (const auto& c : cases) {
    const auto response = DecodeResponsePackage(DecodeSocketResponse(c.reply).body);
    ASSERT_EQ(response != nullptr, c.result.has_value()) << c.name;
    if (response) {
      EXPECT_EQ(response->result, *c.result) << c.name;
    }
  }
  // Bodies that are no gzip data, or no whole number of blocks.
  EXPECT_FALSE(DecodeResponsePackage(*AesCbcEncrypt("plain text, not gzip", SessionKey().key)));
  EXPECT_FALSE(DecodeResponsePackage(std::string(20, 'x')));
}

TEST(PackageTest, GzipRoundTripsAndRefusesDamage) {
  const std::string text = "zerivivo report " + std::string(40000, 'r');
  std::string compressed;
  ASSERT_EQ(GzipCompress(text, compressed), 1);
  // 1f 8b is the gzip magic number that opens every member.
  ASSERT_EQ(compressed.substr(0, 2), "\x1f\x8b");

  std::string out;
  EXPECT_EQ(GzipDecompress(compressed + std::string(9, '\x09'), out), 0);  // trailing padding ignored
  EXPECT_EQ(out, text);

  std::string partial;
  // Dropping the last 8 bytes removes the gzip trailer of CRC and length. The data still inflates
  // in full, and the call reports success.
  EXPECT_EQ(GzipDecompress(compressed.substr(0, compressed.size() - 8), partial), 0);  // truncated
  EXPECT_EQ(partial, text);  // all data, only the trailer is missing

  std::string capped;
  // An output cap below the text's size makes the call fail with -1.
  EXPECT_EQ(GzipDecompress(compressed, capped, 1000), -1);

  std::string bomb;
  // A run of zeros one byte longer than kMaxInflatedSize compresses small but must be refused once
  // inflated.
  ASSERT_EQ(GzipCompress(std::string(kMaxInflatedSize + 1, '\0'), bomb), 1);
  std::string inflated;
  EXPECT_EQ(GzipDecompress(bomb, inflated), -1);

  std::string garbage;
  EXPECT_EQ(GzipDecompress("\x1f\x8b not really gzip", garbage), -1);
}

std::string RsaPublicPem(int bits) {
  // EVP_RSA_gen makes a fresh key pair of the given size, and only its public half is written out
  // as PEM.
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(bits), EVP_PKEY_free);
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // BIO_get_mem_data returns the length and points data at the buffer the BIO still owns, so the
  // string copies it before bio is freed.
  return std::string(data, static_cast<size_t>(size));
}

TEST(SessionKeyTest, GeneratedKeyUnwrapsWithThePrivateKey) {
  const auto pair = GenerateSessionKey(testsupport::ReportTestKey::Instance().public_pem());
  ASSERT_TRUE(pair);
  EXPECT_TRUE(IsKey(pair->key, kUpperHex));
  // 172 characters is what base64 makes of 128 bytes.
  EXPECT_EQ(pair->wrapped_key.size(), 172u);
  EXPECT_EQ(testsupport::ReportTestKey::Instance().Unwrap(pair->wrapped_key), pair->key);
}

TEST(SessionKeyTest, UnusablePublicKeysFallBackToTheDefaultPairAndSaySo) {
  const SessionKeyPair fallback = DefaultSessionKey();
  EXPECT_EQ(fallback.wrapped_key.size(), 172u);
  EXPECT_TRUE(IsKey(fallback.key, "0123456789abcdef"));
  // The built-in public key is held as 268 characters of text.
  EXPECT_EQ(BuiltInPublicKey().size(), 268u);
  EXPECT_EQ(RsaWrapKey("0123456789abcdef", BuiltInPublicKey()).size(), 172u);

  // A non-key string, an empty string and a freshly made 2048-bit key all end in the default pair.
  for (const std::string& pem : {std::string("not a key"), std::string(), RsaPublicPem(2048)}) {
    const SessionKeyPair pair = MakeSessionKey(pem);
    EXPECT_EQ(pair.key, fallback.key);
    EXPECT_EQ(pair.wrapped_key, fallback.wrapped_key);
  }
  EXPECT_TRUE(report_test::LogContains("using the built-in default key pair"));
}

}  // namespace
}  // namespace Tolvex
