/*
 * Builds seven valid encodings covering every decoder, then for a fixed number of rounds picks one
 * with a seeded Mersenne Twister, applies one to four random byte edits and passes the result to
 * DecodeEverything. The seeds are a built frame, that frame with two bytes cut from each end, a
 * bare request package, an EventRecord value, a verdict frame, a reply envelope and that envelope
 * gzipped. The same seed and round count give the same inputs on every run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/report_peer_codec.h"
#include "tests/tolvex_sdk/src/report/decode_everything.h"
#include "tolvex_sdk/src/report/gzip.h"
#include "tolvex_sdk/src/report/package.h"
#include "tolvex_sdk/src/report/session_key.h"

// Mutated valid packages through every decoder: a fixed seed and a fixed number of rounds, so a
// failure repeats. Faults show as sanitizer reports (this test runs under ASan and UBSan in CI),
// crashes or hangs.
namespace Tolvex {
namespace {

constexpr uint32_t kSeed = 20240611;
constexpr int kRounds = 100000;

std::string StructValue(const TagPackStruct& object) {
  TagPackStream stream;
  stream.WriteStruct(object);
  // The struct alone, in the form the events list of a request holds and ReadStruct reads.
  return std::string(stream.content());
}

std::vector<std::string> Seeds() {
  std::string frame;
  EXPECT_TRUE(BuildPackage("fuzz", {{"a", "b=c"}, {"event_time", "1700000000000"}, {"long", std::string(300, 'l')}},
                           frame));
  EventRecord record;
  record.event_code = "fuzz";
  record.event_time = 1700000000000;
  record.params.Add("key", "value");
  RequestPackage package;
  package.number0 = 2;
  package.app_key = "APPKEY0123456789";
  package.log_version = "1.1.2.3";
  package.platform = "win";
  package.events.push_back(StructValue(record));
  package.map6.Add("m", "n");
  TagPackStream bare;
  package.WriteFields(bare);

  const std::string envelope = testsupport::EncodeReplyEnvelope(
      {{"other", "x"}, {"detail", testsupport::EncodeResponsePackageValue(-1)}});
  std::string gzipped;
  GzipCompress(envelope, gzipped);
  // The order matters: the test reads seeds[4] as the verdict frame and seeds[5] as the envelope.
  return {
      frame,
      frame.substr(2, frame.size() - 4),
      std::string(bare.content()),
      StructValue(record),
      testsupport::EncodeVerdictFrame(0, SessionKey().key),
      envelope,
      gzipped,
  };
}

void Mutate(std::string& bytes, std::mt19937& random) {
  static constexpr unsigned char kInteresting[] = {0x00, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                                   0x7F, 0x80, 0xF0, 0xFA, 0xFF};
  // Each edit picks a position (0 for an empty string) and one of six operations.
  const int count = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < count; ++i) {
    const size_t at = bytes.empty() ? 0 : random() % bytes.size();
    switch (random() % 6) {
      case 0:
        if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1:
        if (!bytes.empty()) bytes[at] = static_cast<char>(kInteresting[random() % std::size(kInteresting)]);
        break;
      case 2:
        bytes.insert(at, 1, static_cast<char>(random()));
        break;
      case 3:
        if (!bytes.empty()) bytes.erase(at, 1);
        break;
      case 4:
        // Truncates at the position: 10 bytes with `at` 3 keeps 3; on an empty string nothing
        // changes.
        bytes.resize(at);
        break;
      case 5: {
        // substr stops at the end of the string, so at 8 of 10 bytes the slice is at most 2 bytes;
        // it is then inserted anywhere, the end included.
        const std::string slice = bytes.substr(at, random() % 64);
        bytes.insert(random() % (bytes.size() + 1), slice);
        break;
      }
    }
  }
}

TEST(DecoderFuzzTest, MutatedPackagesNeverBreakTheDecoders) {
  const std::vector<std::string> seeds = Seeds();
  // The seeds themselves decode, so the mutations start from the deep paths.
  ASSERT_NE(DecodeReplyEnvelope(seeds[5]), nullptr);
  const auto accepted = DecodeResponsePackage(DecodeSocketResponse(seeds[4]).body);
  ASSERT_NE(accepted, nullptr);
  // A verdict of 0 encoded by the peer codec must read back as result 0.
  EXPECT_EQ(accepted->result, 0);

  std::mt19937 random(kSeed);
  for (int round = 0; round < kRounds; ++round) {
    std::string bytes = seeds[random() % seeds.size()];
    Mutate(bytes, random);
    report_fuzz::DecodeEverything(bytes);
  }
  // The unmutated seeds go through the whole decoder set last.
  for (const std::string& seed : seeds) report_fuzz::DecodeEverything(seed);
}

}  // namespace
}  // namespace Tolvex
