/*
 * Pins the byte layout of the report structures written through TagPackStream and checks that
 * reading them back restores the fields. StructValue writes an object as a complete struct, Bare
 * writes only its fields, and Reader loads bytes for decoding. Expected bytes are compared as
 * spaced hex strings from tagpack_test_util. The cases cover the event record, and the request
 * package that carries encoded records as opaque byte elements. They also cover response results
 * of several widths, the socket packages and the reply envelope.
 */
#include "tolvex_sdk/src/report/report_structures.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tolvex_sdk/src/report/tagpack_test_util.h"

namespace Tolvex {
namespace {

using tagpack_test::FromHex;
using tagpack_test::ToHex;

// EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
// value; a failed load is reported and the test carries on.
TagPackStream Reader(std::string_view bytes) {
  TagPackStream stream;
  EXPECT_EQ(stream.SetContent(bytes), kTagPackOk);
  return stream;
}

std::string StructValue(const TagPackStruct& object) {
  TagPackStream stream;
  EXPECT_EQ(stream.WriteStruct(object), kTagPackOk);
  return std::string(stream.content());
}

std::string Bare(const TagPackStruct& object) {
  TagPackStream stream;
  EXPECT_EQ(object.WriteFields(stream), kTagPackOk);
  return std::string(stream.content());
}

// The event time 2^40 = 1099511627776 needs more than 32 bits, so the 64-bit form is exercised.
EventRecord SdkRecord(std::string code) {
  EventRecord record;
  record.event_code = std::move(code);
  record.event_time = int64_t{1} << 40;
  return record;
}

TEST(ReportStructuresTest, EventRecordAsTheSdkWritesIt) {
  EXPECT_EQ(ToHex(StructValue(SdkRecord("abc"))),
            "0A 06 00 16 00 26 00 36 03 61 62 63 4C 58 0C 6D 00 0C 73 00 00 01 00 00 00 00 00 80 01 90 01 A6 00 0B");

  // A 256-character code is one more than a single byte can count, so it tests a longer string.
  EventRecord with_params = SdkRecord(std::string(256, 'c'));
  with_params.params.Add("k", "v");
  const std::string hex = ToHex(StructValue(with_params));
  // 35 characters are the first twelve bytes in spaced hex (12 × 3 − 1).
  EXPECT_EQ(hex.substr(0, 35), "0A 06 00 16 00 26 00 37 00 00 01 00");
  EXPECT_NE(hex.find("4C 58 00 01 06 01 6B 16 01 76 6D 00 0C 73"), std::string::npos);
}

TEST(ReportStructuresTest, RequestPackageAsTheSdkWritesItReadsBack) {
  const std::string record = StructValue(SdkRecord("abc"));
  RequestPackage package;
  package.number0 = 2;
  package.app_key = "ABCDEFGHIJKLMNOP";
  package.log_version = "1.1.2.3";
  package.platform = "win";
  package.events.push_back(record);
  // Bare, since the package is checked as a run of fields with no enclosing struct; the encoded
  // record sits inside it as one element's bytes.
  const std::string bytes = Bare(package);
  EXPECT_EQ(ToHex(bytes), "00 02 16 10 " + ToHex("ABCDEFGHIJKLMNOP") + " 26 00 36 07 " + ToHex("1.1.2.3") +
                              " 49 00 01 " + ToHex(record) + " 56 00 68 0C 76 00 86 00 96 00 A6 03 77 69 6E");

  RequestPackage read;
  TagPackStream stream = Reader(bytes);
  ASSERT_EQ(read.ReadFields(stream), kTagPackOk) << stream.error_text();
  EXPECT_EQ(read.number0, 2);
  EXPECT_EQ(read.app_key, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(read.log_version, "1.1.2.3");
  ASSERT_EQ(read.events.count(), 1);
  // The element comes back as the same opaque bytes that were stored, and only a second ReadStruct
  // turns it back into an EventRecord.
  EXPECT_EQ(*read.events.element(0), record);
  EXPECT_EQ(read.platform, "win");

  EventRecord event;
  TagPackStream element = Reader(*read.events.element(0));
  ASSERT_EQ(element.ReadStruct(event, 0, true), kTagPackOk);
  EXPECT_EQ(event.event_code, "abc");
  EXPECT_EQ(event.event_time, int64_t{1} << 40);
}

TEST(ReportStructuresTest, EventRecordRequiredAndOptionalFields) {
  // Only tags 3 and 7: the rest keep their defaults.
  EventRecord minimal;
  TagPackStream ok = Reader(FromHex("0A 36 01 78 70 05 0B"));
  ASSERT_EQ(ok.ReadStruct(minimal, 0, true), kTagPackOk) << ok.error_text();
  EXPECT_EQ(minimal.text0, "");
  EXPECT_EQ(minimal.event_code, "x");
  EXPECT_EQ(minimal.event_time, 5);
  EXPECT_TRUE(minimal.flag8);
  EXPECT_EQ(minimal.number9, 1);

  // Without tag 7 the read fails naming it.
  EventRecord no_time;
  TagPackStream missing = Reader(FromHex("0A 06 00 36 01 78 80 01 0B"));
  EXPECT_EQ(missing.ReadStruct(no_time, 0, true), kTagPackDecodeError);
  EXPECT_EQ(missing.error_text(), "require field not exist, tag: 7");
}

TEST(ReportStructuresTest, ResponsePackageResultInEveryWidth) {
  ResponsePackage refused;
  refused.result = -1;
  // These bytes equal the first case below, so writing -1 and reading it back agree.
  EXPECT_EQ(ToHex(StructValue(refused)), "0A 00 FF 16 00 2C 36 00 0B");

  const struct {
    const char* hex;
    int32_t result;
  } cases[] = {
      {"0A 00 FF 16 00 2C 36 00 0B", -1},
      {"0A 0C 16 00 2C 36 00 0B", 0},
      {"0A 01 01 00 16 00 2C 36 00 0B", 256},
      {"0A 02 00 01 00 00 16 00 2C 36 00 0B", 65536},
  };
  for (const auto& c : cases) {
    ResponsePackage response;
    TagPackStream stream = Reader(FromHex(c.hex));
    EXPECT_EQ(stream.ReadStruct(response, 0, true), kTagPackOk) << c.hex;
    EXPECT_EQ(response.result, c.result) << c.hex;
  }
}

TEST(ReportStructuresTest, SocketPackagesRoundTrip) {
  SocketResponsePackage response;
  EXPECT_EQ(ToHex(Bare(response)), "0C 18 0C 2D 00 0C");  // an empty tag 3 is left out
  response.text3 = "x";
  response.body = "\x01";
  response.header.Add("h", "v");
  const std::string bytes = Bare(response);
  EXPECT_EQ(ToHex(bytes), "0C 18 00 01 06 01 68 16 01 76 2D 00 00 01 01 36 01 78");

  SocketResponsePackage read;
  TagPackStream stream = Reader(FromHex("0C 18 0C 2D 00 0C"));
  read.text3 = "";
  ASSERT_EQ(read.ReadFields(stream), kTagPackOk);
  EXPECT_EQ(read.text3, "");
  // The same object is reused, so this read must fill body and text3 from the new bytes.
  TagPackStream full = Reader(bytes);
  ASSERT_EQ(read.ReadFields(full), kTagPackOk);
  EXPECT_EQ(read.body, "\x01");
  EXPECT_EQ(read.text3, "x");

  SocketRequestPackage request;
  request.header.Add("cmd", "request_v2");
  // An empty key with an empty value must survive the round trip as a second header entry.
  request.header.Add("", "");
  // The explicit length keeps the embedded NUL and the 0xFF byte in the body instead of ending the
  // string at the NUL.
  request.body = std::string("\0\xff", 2);
  SocketRequestPackage request_read;
  TagPackStream request_stream = Reader(Bare(request));
  ASSERT_EQ(request_read.ReadFields(request_stream), kTagPackOk);
  ASSERT_EQ(request_read.header.size(), 2);
  EXPECT_EQ(*request_read.header.key(0), "cmd");
  EXPECT_EQ(*request_read.header.value(0), "request_v2");
  EXPECT_EQ(*request_read.header.key(1), "");
  EXPECT_EQ(request_read.body, request.body);
}

TEST(ReportStructuresTest, ReplyEnvelopeNeedsItsLengthAndRequiredFields) {
  ReplyEnvelope envelope;
  // Both inputs fail: the first has only three bytes, the second has four bytes and no tag 1.
  EXPECT_EQ(envelope.Decode(FromHex("00 00 00")), kTagPackDecodeError);
  EXPECT_EQ(envelope.Decode(FromHex("00 00 00 04")), kTagPackDecodeError);  // no tag 1
  // Tags 1, 4, 5, 6 and a data map {"detail": 01 02} at tag 7.
  ReplyEnvelope full;
  // The map key "detail" is spliced in as plain characters between the hex pieces.
  ASSERT_EQ(full.Decode(FromHex("00 00 00 00 10 02 4C 56 00 66 00 7D 00 00 11 08 00 01 06 06 ") + "detail" +
                        FromHex("1D 00 00 02 01 02")),
            kTagPackOk);
  EXPECT_EQ(full.number1, 2);
  ASSERT_EQ(full.data_map.size(), 1);
  EXPECT_EQ(*full.data_map.key(0), "detail");
  EXPECT_EQ(*full.data_map.value(0), FromHex("01 02"));
}

}  // namespace
}  // namespace Tolvex
