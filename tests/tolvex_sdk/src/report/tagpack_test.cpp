/*
 * Checks the TagPack binary encoding byte for byte. Write tables compare stream output with spaced
 * hex, and read cases decode hand-built hex back into integers of every width, strings, bytes,
 * maps, lists and structures. Each head byte holds the tag in its high nibble and the type in its
 * low nibble, and tags of 15 and up move to a following byte. Integers shrink to the narrowest
 * width, and zero is written as a bare head. Readers search forward by tag, skip unknown fields
 * however deeply nested, and report failures through error_text().
 */
#include "tolvex_sdk/src/report/tagpack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/tolvex_sdk/src/report/tagpack_test_util.h"

namespace Tolvex {
namespace {

using tagpack_test::FromHex;
using tagpack_test::ToHex;

// A structure with one 8-bit field at tag 0.
struct ByteStruct : TagPackStruct {
  const char* name() const override { return "test.Byte"; }
  // The single field is tag 0 and is read as required, so a structure value encodes as the begin
  // head 0A, the field, then the end head 0B.
  int32_t WriteFields(TagPackStream& stream) const override { return stream.WriteInt8(value, 0); }
  int32_t ReadFields(TagPackStream& stream) override { return stream.ReadInt8(value, 0, true); }
  // The default 1 encodes as 00 01 (int8 at tag 0), which the structure-value and list write cases
  // expect.
  int8_t value = 1;
};

// Bodies for the long-string cases; RepeatedHex gives the same bytes as spaced hex so they can be
// joined into expected encodings.
std::string Repeated(size_t n) { return std::string(n, 'a'); }
std::string RepeatedHex(size_t n) { return ToHex(Repeated(n)); }

// Builds a reading stream over decoded hex; a rejected buffer is flagged by the EXPECT, but the
// stream is still returned, so the caller's read then fails on its own.
TagPackStream Reader(std::string_view hex) {
  TagPackStream stream;
  EXPECT_EQ(stream.SetContent(FromHex(hex)), kTagPackOk);
  return stream;
}

// One row of the write table: a label for failure messages, the call to run on a fresh stream, and
// the spaced hex the stream must hold afterwards.
struct WriteCase {
  const char* name;
  std::function<int32_t(TagPackStream&)> write;
  std::string hex;
};

TEST(TagPackWriteTest, WritesTheByteExactEncodings) {
  // The containers are built before the table so the map and list lambdas can capture them by
  // reference.
  TagPackMap one_entry("string");
  one_entry.Add("k", "v");
  TagPackArray one_struct("test.Byte");
  {
    TagPackStream value;
    value.WriteStruct(ByteStruct{});
    // The list stores encoded bytes, so its single element is the structure's encoding 0A 00 01
    // 0B, written after the count 00 01.
    one_struct.push_back(value.content());
  }
  // Worked example: int32 300 at tag 2 needs 16 bits, so the head is 0x21 (tag 2, type 1) followed
  // by big-endian 01 2C. int8 5 at tag 20 gets head F0 and tag byte 14 because 20 does not fit in
  // the nibble. String lengths narrow the same way: up to 255 bytes a string is type 6 with one
  // length byte, and from 256 it is type 7 with four.
  const WriteCase cases[] = {
      // The worked encodings.
      {"int32 2 at tag 0", [](auto& s) { return s.WriteInt32(2, 0); }, "00 02"},
      {"int32 300 at tag 2", [](auto& s) { return s.WriteInt32(300, 2); }, "21 01 2C"},
      {"int64 0 at tag 4", [](auto& s) { return s.WriteInt64(0, 4); }, "4C"},
      {"int32 -1 at tag 0", [](auto& s) { return s.WriteInt32(-1, 0); }, "00 FF"},
      {"int8 5 at tag 20", [](auto& s) { return s.WriteInt8(5, 20); }, "F0 14 05"},
      {"int64 2^40 at tag 7", [](auto& s) { return s.WriteInt64(int64_t{1} << 40, 7); }, "73 00 00 01 00 00 00 00 00"},
      {"string abc at tag 3", [](auto& s) { return s.WriteString("abc", 3); }, "36 03 61 62 63"},
      {"empty string at tag 2", [](auto& s) { return s.WriteString("", 2); }, "26 00"},
      {"string of 300 bytes at tag 1", [](auto& s) { return s.WriteString(Repeated(300), 1); },
       "17 00 00 01 2C " + RepeatedHex(300)},
      {"map k=v at tag 5", [&](auto& s) { return s.WriteMap(one_entry, 5); }, "58 00 01 06 01 6B 16 01 76"},
      {"empty map at tag 6", [](auto& s) { return s.WriteMap(TagPackMap("string"), 6); }, "68 0C"},
      {"bytes 01 02 03 at tag 1", [](auto& s) { return s.WriteBytes(FromHex("01 02 03"), 1); }, "1D 00 00 03 01 02 03"},
      {"empty bytes at tag 6", [](auto& s) { return s.WriteBytes("", 6); }, "6D 00 0C"},
      {"structure value", [](auto& s) { return s.WriteStruct(ByteStruct{}); }, "0A 00 01 0B"},
      {"list of one structure at tag 4", [&](auto& s) { return s.WriteList(one_struct, 4); }, "49 00 01 0A 00 01 0B"},
      // Narrowing edges.
      {"127", [](auto& s) { return s.WriteInt32(127, 0); }, "00 7F"},
      {"128", [](auto& s) { return s.WriteInt32(128, 0); }, "01 00 80"},
      {"-128", [](auto& s) { return s.WriteInt32(-128, 0); }, "00 80"},
      {"-129", [](auto& s) { return s.WriteInt32(-129, 0); }, "01 FF 7F"},
      {"32767", [](auto& s) { return s.WriteInt32(32767, 0); }, "01 7F FF"},
      {"32768", [](auto& s) { return s.WriteInt32(32768, 0); }, "02 00 00 80 00"},
      {"-32769", [](auto& s) { return s.WriteInt64(-32769, 0); }, "02 FF FF 7F FF"},
      {"2^31", [](auto& s) { return s.WriteInt64(int64_t{1} << 31, 0); }, "03 00 00 00 00 80 00 00 00"},
      {"-2^31", [](auto& s) { return s.WriteInt64(-(int64_t{1} << 31), 0); }, "02 80 00 00 00"},
      {"int8 0", [](auto& s) { return s.WriteInt8(0, 0); }, "0C"},
      {"int16 0", [](auto& s) { return s.WriteInt16(0, 0); }, "0C"},
      {"int32 0", [](auto& s) { return s.WriteInt32(0, 0); }, "0C"},
      {"true at tag 8", [](auto& s) { return s.WriteBool(true, 8); }, "80 01"},
      {"false at tag 8", [](auto& s) { return s.WriteBool(false, 8); }, "8C"},
      {"string of 255 bytes", [](auto& s) { return s.WriteString(Repeated(255), 0); }, "06 FF " + RepeatedHex(255)},
      {"string of 256 bytes", [](auto& s) { return s.WriteString(Repeated(256), 0); },
       "07 00 00 01 00 " + RepeatedHex(256)},
      {"int8 1 at tag 14", [](auto& s) { return s.WriteInt8(1, 14); }, "E0 01"},
      {"int8 1 at tag 15", [](auto& s) { return s.WriteInt8(1, 15); }, "F0 0F 01"},
      {"head at tag 255", [](auto& s) { return s.WriteHead(kTagPackString1, 255); }, "F6 FF"},
  };
  for (const WriteCase& c : cases) {
    TagPackStream stream;
    EXPECT_EQ(c.write(stream), kTagPackOk) << c.name;
    // Passing the expected side through FromHex then ToHex normalises its spacing and case, so a
    // mismatch prints two comparable hex strings.
    EXPECT_EQ(ToHex(stream.content()), ToHex(FromHex(c.hex))) << c.name;
  }
}

TEST(TagPackReadTest, ReadsNarrowedValuesIntoEveryWidth) {
  const struct {
    const char* hex;
    int64_t value;
  } cases[] = {
      {"00 07", 7},
      {"00 FF", -1},
      {"0C", 0},
      {"01 FF 7F", -129},
      {"01 80 00", -32768},
      {"02 00 00 80 00", 32768},
      {"02 80 00 00 00", -(int64_t{1} << 31)},
      {"03 00 00 00 00 80 00 00 00", int64_t{1} << 31},
      {"03 FF FF FF FF 7F FF FF FF", -(int64_t{1} << 31) - 1},
  };
  // Each encoding is read into int64 and, when it fits, into int32, so a narrower wire type must
  // be widened with its sign: 01 FF 7F is the int16 0xFF7F, which is -129.
  for (const auto& c : cases) {
    // 99 is a sentinel: a read that returned Ok without storing would leave it and fail the value
    // check.
    int64_t wide = 99;
    TagPackStream stream = Reader(c.hex);
    EXPECT_EQ(stream.ReadInt64(wide, 0, true), kTagPackOk) << c.hex;
    EXPECT_EQ(wide, c.value) << c.hex;
    // The cursor must land exactly at the end, proving the reader consumed the payload length the
    // wire type implies and no more.
    EXPECT_EQ(stream.cursor(), stream.content().size()) << c.hex;
    // -2^31 - 1 needs eight bytes, so only int64 can hold it and the int32 read is skipped.
    if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
      int32_t narrow = 99;
      TagPackStream again = Reader(c.hex);
      EXPECT_EQ(again.ReadInt32(narrow, 0, true), kTagPackOk) << c.hex;
      EXPECT_EQ(narrow, c.value) << c.hex;
    }
  }
  int8_t byte = 0;
  int16_t shorter = 0;
  bool flag = false;
  // Four fields in order: tag 0 int8 -1, tag 1 int16 -129, tag 2 int8 5, and tag 3 as the bare
  // zero head 3C. The boolean reads take 5 as true and the zero type as false.
  TagPackStream s = Reader("00 FF 11 FF 7F 20 05 3C");
  EXPECT_EQ(s.ReadInt8(byte, 0, true), kTagPackOk);
  EXPECT_EQ(s.ReadInt16(shorter, 1, true), kTagPackOk);
  EXPECT_EQ(s.ReadBool(flag, 2, true), kTagPackOk);
  EXPECT_EQ(byte, -1);
  EXPECT_EQ(shorter, -129);
  EXPECT_TRUE(flag);
  EXPECT_EQ(s.ReadBool(flag, 3, true), kTagPackOk);
  EXPECT_FALSE(flag);
}

TEST(TagPackReadTest, ReadsStringsBytesMapsListsAndStructures) {
  std::string text;
  std::string bytes;
  TagPackMap map("string");
  TagPackArray list("test.Byte");
  ByteStruct object;
  object.value = 0;
  // Laid out as tags 0 to 4 and then 20: a short string, a long string of 256 bytes, the bytes 01
  // 02 03, a two-entry map with the key k twice, a list of one encoded structure, and a structure
  // under head FA, tag byte 14, whose field is 7.
  TagPackStream s =
      Reader("06 03 61 62 63 17 00 00 01 00 " + RepeatedHex(256) +
             " 2D 00 00 03 01 02 03 38 00 02 06 01 6B 16 01 76 06 01 6B 16 00 49 00 01 0A 00 01 0B FA 14 00 07 0B");
  EXPECT_EQ(s.ReadString(text, 0, true), kTagPackOk);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(s.ReadString(text, 1, true), kTagPackOk);
  EXPECT_EQ(text, Repeated(256));
  EXPECT_EQ(s.ReadBytes(bytes, 2, true), kTagPackOk);
  EXPECT_EQ(bytes, FromHex("01 02 03"));
  EXPECT_EQ(s.ReadMap(map, 3, true), kTagPackOk);
  ASSERT_EQ(map.size(), 2);  // the same key twice: both entries kept, in order
  EXPECT_EQ(*map.key(0), "k");
  EXPECT_EQ(*map.value(0), "v");
  EXPECT_EQ(*map.key(1), "k");
  EXPECT_EQ(*map.value(1), "");
  EXPECT_EQ(s.ReadList(list, 4, true), kTagPackOk);
  ASSERT_EQ(list.count(), 1);
  // List elements are kept as raw encodings, so the element compares against the structure's bytes
  // rather than a decoded value.
  EXPECT_EQ(ToHex(*list.element(0)), "0A 00 01 0B");
  // ReadStruct fills object from the field inside and ends past the 0B, as the final cursor check
  // confirms.
  EXPECT_EQ(s.ReadStruct(object, 20, true), kTagPackOk);
  EXPECT_EQ(object.value, 7);
  EXPECT_EQ(s.cursor(), s.content().size());

  TagPackMap empty("string");
  // 68 0C is a map at tag 6 whose count is the zero head 0C, the same form the empty-map write
  // case produces.
  TagPackStream e = Reader("68 0C");
  EXPECT_EQ(e.ReadMap(empty, 6, true), kTagPackOk);
  EXPECT_EQ(empty.size(), 0);
}

TEST(TagPackReadTest, AbsentOptionalFieldKeepsTargetRequiredFieldFails) {
  // Tag 0 = 1 and tag 2 = 3, nothing at tag 1.
  int32_t value = 42;
  TagPackStream optional = Reader("00 01 20 03");
  // The search for tag 1 passes tag 0 and stops on tag 2, which is larger. It returns Ok and
  // leaves value untouched, yet still records where it stopped in error_text().
  EXPECT_EQ(optional.ReadInt32(value, 1, false), kTagPackOk);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(optional.error_text(), "tag 2 not found");
  // The failed search did not consume tag 2's head, so the next read finds it at the cursor.
  EXPECT_EQ(optional.ReadInt32(value, 2, true), kTagPackOk);
  EXPECT_EQ(value, 3);

  TagPackStream required = Reader("00 01 20 03");
  // The same absence with required set becomes kTagPackDecodeError, with a message naming the
  // missing tag.
  EXPECT_EQ(required.ReadInt32(value, 1, true), kTagPackDecodeError);
  EXPECT_EQ(required.error_text(), "require field not exist, tag: 1");

  // The search only moves forward: once tag 7 is read, tag 5 behind it counts as absent.
  std::string text = "default";
  // Tag 5 holds the string x and tag 7 the int8 7, so reading tag 7 first skips tag 5.
  TagPackStream behind = Reader("56 01 78 70 07");
  EXPECT_EQ(behind.ReadInt32(value, 7, true), kTagPackOk);
  EXPECT_EQ(behind.ReadString(text, 5, false), kTagPackOk);
  EXPECT_EQ(text, "default");
  EXPECT_EQ(behind.ReadString(text, 5, true), kTagPackDecodeError);

  // A structure end stops the search too.
  TagPackStream ended = Reader("0B 10 01");
  // The leading 0B ends the current structure, so tag 1 after it is never reached.
  EXPECT_EQ(ended.ReadInt32(value, 1, true), kTagPackDecodeError);
}

TEST(TagPackReadTest, SkipsUnknownFieldsOfEveryTypeNestedOnesIncluded) {
  // Tag 0 = 1, then one unknown field of each type at tags 1 to 13, then tag 14 = 12345. The
  // list, the structure and the map nest lists, maps and structures inside each other.
  const std::string nested_struct = "0A 09 00 01 0A 00 01 0B 18 00 01 06 01 6B 1A 00 01 0B 0B";
  const std::string unknown =
      "10 05 "                                      // 1: 8-bit
      "21 01 2C "                                   // 2: 16-bit
      "32 00 01 11 70 "                             // 3: 32-bit
      "43 00 00 01 00 00 00 00 00 "                 // 4: 64-bit
      "54 01 02 03 04 "                             // 5: 4-byte fixed
      "65 01 02 03 04 05 06 07 08 "                 // 6: 8-byte fixed
      "76 03 61 62 63 "                             // 7: short string
      "87 00 00 01 00 " + RepeatedHex(256) + " "    // 8: long string
      "98 00 02 06 01 6B 1A 00 01 0B 06 00 19 0C "  // 9: map: k -> structure, "" -> empty list
      "A9 00 02 " + nested_struct + " 0C "          // 10: list: nested structure, zero
      "BA 06 00 " + nested_struct + " 1D 00 0C 0B " // 11: structure holding a structure value
      "CC "                                         // 12: zero
      "DD 00 00 02 FF FF";                          // 13: bytes
  int8_t first = 0;
  int32_t last = 0;
  // Tag 14 is E1 30 39, the int16 0x3039 = 12345, placed after every unknown field so reaching it
  // requires skipping them all.
  TagPackStream s = Reader("00 01 " + unknown + " E1 30 39");
  EXPECT_EQ(s.ReadInt8(first, 0, true), kTagPackOk);
  // error_text() is streamed so a failed skip shows which field the skipper rejected.
  EXPECT_EQ(s.ReadInt32(last, 14, true), kTagPackOk) << s.error_text();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 12345);
  EXPECT_EQ(s.cursor(), s.content().size());

  // The same fields as one unread structure value are skipped as a whole.
  ByteStruct object;
  // ByteStruct reads only tag 0 (5). ReadStruct must skip the remaining fields and the closing 0B
  // so the following tag 1 = 9 is read at the right place.
  TagPackStream whole = Reader("0A 00 05 " + unknown + " 0B 10 09");
  EXPECT_EQ(whole.ReadStruct(object, 0, true), kTagPackOk) << whole.error_text();
  EXPECT_EQ(object.value, 5);
  EXPECT_EQ(whole.ReadInt8(first, 1, true), kTagPackOk);
  EXPECT_EQ(first, 9);

  // From inside a structure, to just after its end.
  TagPackStream inside = Reader("00 01 " + unknown + " 0B 20 07");
  // SkipToStructEnd consumes fields up to and including the 0B, leaving the cursor on the head of
  // tag 2.
  EXPECT_EQ(inside.SkipToStructEnd(), kTagPackOk);
  EXPECT_EQ(inside.ReadInt8(first, 2, true), kTagPackOk);
  EXPECT_EQ(first, 7);
}

TEST(TagPackReadTest, DecodeErrorsNameTheirCause) {
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  std::string text;
  TagPackMap map("string");
  TagPackArray list("x");
  ByteStruct object;
  // Each row pairs a malformed or mistyped input with the read it breaks. A type mismatch reports
  // the wire type found, so 01 00 80 read as int8 names type 1. 17 06 40 00 01 is a long string
  // whose four-byte length 0x06400001 is 104857601, which is refused before any body is read.
  const struct {
    const char* hex;
    std::function<int32_t(TagPackStream&)> read;
    const char* error;
  } cases[] = {
      {"01 00 80", [&](auto& s) { return s.ReadInt8(i8, 0, true); }, "read 'Char' type mismatch, tag: 0, get type: 1."},
      {"02 00 00 80 00", [&](auto& s) { return s.ReadInt16(i16, 0, true); },
       "read 'Short' type mismatch, tag: 0, get type: 2."},
      {"03 00 00 00 00 80 00 00 00", [&](auto& s) { return s.ReadInt32(i32, 0, true); },
       "read 'Int32' type mismatch, tag: 0, get type: 3."},
      {"06 00", [&](auto& s) { return s.ReadInt64(i64, 0, true); }, "read 'Int64' type mismatch, tag: 0, get type: 6."},
      {"00 01", [&](auto& s) { return s.ReadString(text, 0, true); },
       "read 'string' type mismatch, tag: 0, get type: 0."},
      {"17 06 40 00 01", [&](auto& s) { return s.ReadString(text, 1, true); },
       "invalid string size, tag: 1, size: 104857601"},
      {"09 0C", [&](auto& s) { return s.ReadMap(map, 0, true); }, "read 'map' type mismatch, tag: 0, get type: 9."},
      {"08 00 FF", [&](auto& s) { return s.ReadMap(map, 0, true); }, "invalid map, tag: 0, size: -1"},
      {"08 0C", [&](auto& s) { return s.ReadList(list, 0, true); }, "read 'vector' type mismatch, tag: 0, get type: 8."},
      {"09 00 FF", [&](auto& s) { return s.ReadList(list, 0, true); }, "invalid size, tag: 0, type: 9, size: -1"},
      {"00 01", [&](auto& s) { return s.ReadStruct(object, 0, true); },
       "read 'struct' type mismatch, tag: 0, get type: 0."},
      {"06 00", [&](auto& s) { return s.ReadBytes(text, 0, true); }, "type mismatch, tag: 0, type: 6"},
      {"0D 01 0C", [&](auto& s) { return s.ReadBytes(text, 0, true); }, "type mismatch, tag: 0, type: 13, 1"},
      {"0D 00 00 FF", [&](auto& s) { return s.ReadBytes(text, 0, true); },
       "invalid size, tag: 0, type: 13, 0, size: -1"},
      {"02 00 01", [&](auto& s) { return s.ReadInt32(i32, 0, true); }, "buffer overflow when peekBuf, over 3."},
      {"0E", [&](auto& s) { return s.SkipField(14); }, "skipField with invalid type, type value:14."},
      {"0F", [&](auto& s) { return s.SkipField(15); }, "skipField with invalid type, type value:15."},
      {"01 0C", [&](auto& s) { return s.SkipField(kTagPackBytes); }, "skipField with invalid type, type value: 13, 1."},
  };
  // For bytes, the head after 0D must be an int8 element at tag 0; 0D 01 0C names an int16
  // element, so both type 13 and the element type 1 appear in the message.
  for (const auto& c : cases) {
    TagPackStream stream = Reader(c.hex);
    EXPECT_EQ(c.read(stream), kTagPackDecodeError) << c.hex;
    // The expected text is cut to kTagPackErrorTextSize before comparing, matching the bounded
    // length error_text() keeps.
    EXPECT_EQ(stream.error_text(), std::string(c.error).substr(0, kTagPackErrorTextSize)) << c.hex;
  }
}

TEST(TagPackReadTest, HostileLengthsAndNestingFailCleanly) {
  // Builds depth copies of a container opening followed by one zero head; depth 2 of 09 00 01 is a
  // list holding one list holding one zero.
  auto nested = [](const char* level, int depth) {
    std::string hex;
    for (int i = 0; i < depth; ++i) hex += level;
    return hex + "0C";
  };
  TagPackArray list("x");
  ByteStruct object;
  int32_t value = 0;
  std::string text;
  TagPackMap map("x");
  // Overflow texts stop after 31 characters, where error_text() cuts the message. 08 02 7F FF FF
  // FF is a map whose int32 count is 2147483647, far beyond the bytes that follow.
  const struct {
    std::string hex;
    std::function<int32_t(TagPackStream&)> read;
    const char* error;
  } cases[] = {
      // Counts and lengths far beyond the input: refused before anything is reserved or skipped.
      {"08 02 7F FF FF FF 06 00", [&](auto& s) { return s.ReadMap(map, 0, true); }, "buffer overflow when peekBuf, o"},
      {"08 02 7F FF FF FF", [&](auto& s) { return s.ReadBytesMap(map, 0, true); }, "buffer overflow when peekBuf, o"},
      {"09 02 7F FF FF FF 0C", [&](auto& s) { return s.ReadList(list, 0, true); }, "buffer overflow when peekBuf, o"},
      {"0D 00 02 7F FF FF FF 00", [&](auto& s) { return s.ReadBytes(text, 0, true); },
       "buffer overflow when peekBuf, o"},
      {"FF FF FF F0 61", [&](auto& s) { return s.SkipField(kTagPackString4); }, "buffer overflow when peekBuf, o"},
      {"02 7F FF FF FF", [&](auto& s) { return s.SkipField(kTagPackMap); }, "buffer overflow when peekBuf, o"},
      // Nesting deeper than the limit, in lists and in structures.
      {nested("09 00 01 ", 1000), [&](auto& s) { return s.ReadList(list, 0, true); }, "nesting deeper than 32"},
      {"0A " + nested("0A ", 1000), [&](auto& s) { return s.ReadStruct(object, 0, true); }, "nesting deeper than 32"},
  };
  for (const auto& c : cases) {
    TagPackStream stream = Reader(c.hex);
    EXPECT_EQ(c.read(stream), kTagPackDecodeError) << c.hex.substr(0, 40);
    EXPECT_EQ(stream.error_text(), c.error) << c.hex.substr(0, 40);
    // After a failed skip or an impossible length, the cursor must still lie within the buffer.
    EXPECT_LE(stream.cursor(), stream.content().size());
  }

  // A long string whose length runs past the end, met while searching for a later field: the
  // search fails cleanly and the cursor never passes the end.
  value = 77;
  // Tag 0 is a long string claiming 0xFFFFFFF0 bytes, followed by tag 1 = 1 that the search never
  // reaches.
  TagPackStream search = Reader("07 FF FF FF F0 61 10 01");
  EXPECT_EQ(search.ReadInt32(value, 1, false), kTagPackOk);
  EXPECT_EQ(value, 77);
  EXPECT_LE(search.cursor(), search.content().size());

  // Nesting within the limit is read.
  TagPackArray shallow("x");
  // Thirty levels stays under the depth of 32 named by the nesting error, so this read succeeds.
  TagPackStream ok = Reader(nested("09 00 01 ", 30));
  EXPECT_EQ(ok.ReadList(shallow, 0, true), kTagPackOk) << ok.error_text();
}

TEST(TagPackContainersTest, ArraysAndMapsKeepOrderAndDuplicates) {
  TagPackArray array("string");
  EXPECT_EQ(array.count(), 0);
  // element() yields something that tests false for any out-of-range index, negative included.
  EXPECT_FALSE(array.element(0));
  array.push_back("one");
  array.push_back("");
  array.push_back("three");
  ASSERT_EQ(array.count(), 3);
  EXPECT_EQ(*array.element(0), "one");
  EXPECT_EQ(*array.element(1), "");
  EXPECT_EQ(*array.element(2), "three");
  EXPECT_FALSE(array.element(3));
  EXPECT_FALSE(array.element(-1));

  TagPackMap map("string");
  map.Add("b", "1");
  map.Add("a", "2");
  map.Add("b", "3");
  TagPackStream stream;
  stream.WriteMap(map, 0);
  // The written count is 3: the duplicate key b is kept and everything is written in insertion
  // order, with nothing sorted or merged.
  EXPECT_EQ(ToHex(stream.content()), "08 00 03 06 01 62 16 01 31 06 01 61 16 01 32 06 01 62 16 01 33");
}

}  // namespace
}  // namespace Tolvex
