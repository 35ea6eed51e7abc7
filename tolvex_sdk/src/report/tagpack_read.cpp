/*
 * Decodes TagPack input through a cursor that only moves forward. Each typed reader first finds
 * its field with FindField, then checks the head's type and takes the payload. Skipping goes
 * through SkipFieldAt, which recurses through SkipValue for map and list values and walks nested
 * structures in a level loop. A structure is read by finding its end first and giving its field
 * bytes to a fresh stream, whose decode error text is copied back.
 */
#include <fmt/format.h>

#include "tolvex_sdk/src/report/tagpack.h"

// Every length, count and payload read from the input is checked against the bytes that remain
// before anything is reserved, copied or skipped, and nested maps, lists and structures are
// followed only kTagPackMaxDepth levels deep, so damaged or hostile input costs an error code,
// never a crash, a huge allocation or a deep recursion.
namespace Tolvex {

// Always returns kTagPackDecodeError, so a caller records its reason and fails in one return; any
// earlier text is replaced.
int32_t TagPackStream::Fail(std::string text) {
  if (text.size() > kTagPackErrorTextSize) text.resize(kTagPackErrorTextSize);
  error_ = std::move(text);
  return kTagPackDecodeError;
}

// The text gives the whole buffer size, not the number of bytes asked for.
int32_t TagPackStream::Overflow() {
  return Fail(fmt::format("buffer overflow when peekBuf, over {}.", buffer_.size()));
}

// n is 64-bit so that a 4-byte length or a doubled count is compared with Remaining() before the
// 32-bit cursor moves, and cannot wrap it.
int32_t TagPackStream::Skip(uint64_t n) {
  if (n > Remaining()) return Overflow();
  cursor_ += static_cast<uint32_t>(n);
  return kTagPackOk;
}

// Most significant byte first, e.g. 0x01 0x02 gives 258; it does not check bounds, so callers
// check Remaining() first.
uint64_t TagPackStream::TakeBigEndian(int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(buffer_[cursor_++]);
  return value;
}

int32_t TagPackStream::PeekHead(Head& head) {
  if (Remaining() < 1) return Overflow();
  const auto byte = static_cast<unsigned char>(buffer_[cursor_]);
  head.type = byte & 0x0F;
  // A high nibble of 15 marks the two-byte form: 0xF2 0x14 is tag 20 of type 2, while 0x32 is tag
  // 3 of type 2.
  if ((byte >> 4) < 15) {
    head.tag = static_cast<uint8_t>(byte >> 4);
    head.length = 1;
    return kTagPackOk;
  }
  if (Remaining() < 2) return Overflow();
  head.tag = static_cast<uint8_t>(buffer_[cursor_ + 1]);
  head.length = 2;
  return kTagPackOk;
}

// Skips fields with smaller tags. It stops at a larger tag or a structure end because fields come
// in ascending order. A head that cannot be read or skipped also ends the search. Then an optional
// field gives kTagPackFieldAbsent, and a required one replaces error_ with its own text.
int32_t TagPackStream::FindField(uint8_t tag, bool required) {
  for (;;) {
    Head head;
    if (PeekHead(head) != kTagPackOk) break;
    if (head.tag == tag) {
      cursor_ += head.length;
      last_head_ = head;
      return kTagPackOk;
    }
    if (head.tag > tag || head.type == kTagPackStructEnd) {
      Fail(fmt::format("tag {} not found", head.tag));
      break;
    }
    cursor_ += head.length;
    if (SkipFieldAt(head.type, 0) != kTagPackOk) break;
  }
  if (!required) return kTagPackFieldAbsent;
  return Fail(fmt::format("require field not exist, tag: {}", tag));
}

int32_t TagPackStream::FindFieldFor(uint8_t tag, bool required, uint8_t& type) {
  const int32_t rc = FindField(tag, required);
  // last_head_ is read even when the search fails, so type is only meaningful with kTagPackOk.
  type = last_head_.type;
  return rc;
}

int32_t TagPackStream::SkipField(uint8_t type) { return SkipFieldAt(type, 0); }

// Depth 1 assumes the structure's begin head was just consumed.
int32_t TagPackStream::SkipToStructEnd() {
  uint32_t end_head_length = 0;
  return SkipToStructEndAt(1, end_head_length);
}

int32_t TagPackStream::SkipValue(int depth) {
  Head head;
  if (int32_t rc = PeekHead(head); rc != kTagPackOk) return rc;
  cursor_ += head.length;
  return SkipFieldAt(head.type, depth);
}

// A count is a required Int32 at tag 0, so it may come as a zero head or in 1, 2 or 4 bytes.
int32_t TagPackStream::ReadCount(int32_t& count) { return ReadInt32(count, 0, true); }

int32_t TagPackStream::SkipFieldAt(uint8_t type, int depth) {
  if (depth > kTagPackMaxDepth) return Fail(fmt::format("nesting deeper than {}", kTagPackMaxDepth));
  switch (type) {
    case kTagPackInt8:
      return Skip(1);
    case kTagPackInt16:
      return Skip(2);
    case kTagPackInt32:
    case kTagPackFixed4:
      return Skip(4);
    case kTagPackInt64:
    case kTagPackFixed8:
      return Skip(8);
    case kTagPackString1:
      // Short strings have a 1-byte length before the payload and long strings a 4-byte length;
      // Skip checks that length against the bytes left.
      if (Remaining() < 1) return Overflow();
      return Skip(TakeBigEndian(1));
    case kTagPackString4:
      if (Remaining() < 4) return Overflow();
      return Skip(TakeBigEndian(4));
    case kTagPackMap:
    case kTagPackList: {
      int32_t count = 0;
      if (int32_t rc = ReadCount(count); rc != kTagPackOk) return rc;
      // A map holds two values per entry, so a count of 3 skips 6 values; a count below 1,
      // negative included, skips none.
      const uint64_t values = count < 1 ? 0 : (type == kTagPackMap ? 2ull : 1ull) * static_cast<uint64_t>(count);
      if (values > Remaining()) return Overflow();  // every value takes at least one byte
      for (uint64_t i = 0; i < values; ++i) {
        if (int32_t rc = SkipValue(depth + 1); rc != kTagPackOk) return rc;
      }
      return kTagPackOk;
    }
    case kTagPackStructBegin: {
      uint32_t end_head_length = 0;
      return SkipToStructEndAt(depth + 1, end_head_length);
    }
    case kTagPackStructEnd:
    case kTagPackZero:
      return kTagPackOk;
    // A byte run is an Int8-typed head, then a count field, then that many raw bytes.
    case kTagPackBytes: {
      Head element;
      if (int32_t rc = PeekHead(element); rc != kTagPackOk) return rc;
      cursor_ += element.length;
      if (element.type != kTagPackInt8) {
        return Fail(fmt::format("skipField with invalid type, type value: {}, {}.", kTagPackBytes, element.type));
      }
      int32_t count = 0;
      if (int32_t rc = ReadCount(count); rc != kTagPackOk) return rc;
      if (count < 0) return Overflow();
      return Skip(static_cast<uint64_t>(count));
    }
    default:
      return Fail(fmt::format("skipField with invalid type, type value:{}.", type));
  }
}

// Counts nested begins and ends in level instead of recursing, so the depth checked is depth +
// level - 1; e.g. called at depth 1, a nested begin makes level 2 and the check uses 2.
// end_head_length lets ReadStruct cut off the matching end head.
int32_t TagPackStream::SkipToStructEndAt(int depth, uint32_t& end_head_length) {
  int level = 1;
  for (;;) {
    if (depth + level - 1 > kTagPackMaxDepth) {
      return Fail(fmt::format("nesting deeper than {}", kTagPackMaxDepth));
    }
    Head head;
    if (int32_t rc = PeekHead(head); rc != kTagPackOk) return rc;
    cursor_ += head.length;
    if (head.type == kTagPackStructBegin) {
      ++level;
    } else if (head.type == kTagPackStructEnd) {
      if (--level == 0) {
        end_head_length = head.length;
        return kTagPackOk;
      }
    } else if (int32_t rc = SkipFieldAt(head.type, depth + level - 1); rc != kTagPackOk) {
      return rc;
    }
  }
}

// Accepts any width up to widest, since writers pick the narrowest one. Type codes 0 to 3 give 1,
// 2, 4 or 8 bytes through 1 << type.
int32_t TagPackStream::ReadInteger(int64_t& out, uint8_t tag, bool required, uint8_t widest,
                                   const char* name) {
  uint8_t type = 0;
  if (int32_t rc = FindFieldFor(tag, required, type); rc != kTagPackOk) {
    return rc == kTagPackFieldAbsent ? kTagPackOk : rc;
  }
  if (type == kTagPackZero) {
    out = 0;
    return kTagPackOk;
  }
  if (type > widest) return Fail(fmt::format("read '{}' type mismatch, tag: {}, get type: {}.", name, tag, type));
  const int width = 1 << type;
  if (Remaining() < static_cast<uint32_t>(width)) return Overflow();
  const uint64_t raw = TakeBigEndian(width);
  const int shift = 64 - 8 * width;  // sign-extend the narrower payloads
  // E.g. the single byte 0xFF: shift is 56, and shifting left and then right again gives -1.
  out = static_cast<int64_t>(raw << shift) >> shift;
  return kTagPackOk;
}

int32_t TagPackStream::ReadInt8(int8_t& out, uint8_t tag, bool required) {
  // value starts from out, so an absent optional field leaves the caller's value as it was.
  int64_t value = out;
  const int32_t rc = ReadInteger(value, tag, required, kTagPackInt8, "Char");
  if (rc == kTagPackOk) out = static_cast<int8_t>(value);
  return rc;
}

int32_t TagPackStream::ReadBool(bool& out, uint8_t tag, bool required) {
  int64_t value = out ? 1 : 0;
  const int32_t rc = ReadInteger(value, tag, required, kTagPackInt8, "Char");
  // Any nonzero Int8 reads as true.
  if (rc == kTagPackOk) out = value != 0;
  return rc;
}

int32_t TagPackStream::ReadInt16(int16_t& out, uint8_t tag, bool required) {
  int64_t value = out;
  const int32_t rc = ReadInteger(value, tag, required, kTagPackInt16, "Short");
  if (rc == kTagPackOk) out = static_cast<int16_t>(value);
  return rc;
}

int32_t TagPackStream::ReadInt32(int32_t& out, uint8_t tag, bool required) {
  int64_t value = out;
  const int32_t rc = ReadInteger(value, tag, required, kTagPackInt32, "Int32");
  if (rc == kTagPackOk) out = static_cast<int32_t>(value);
  return rc;
}

int32_t TagPackStream::ReadInt64(int64_t& out, uint8_t tag, bool required) {
  return ReadInteger(out, tag, required, kTagPackInt64, "Int64");
}

int32_t TagPackStream::ReadStringPayload(uint8_t type, uint8_t tag, std::string& out) {
  uint64_t size = 0;
  if (type == kTagPackString1) {
    if (Remaining() < 1) return Overflow();
    size = TakeBigEndian(1);
  } else if (type == kTagPackString4) {
    if (Remaining() < 4) return Overflow();
    size = TakeBigEndian(4);
    // Only the 4-byte length has a cap; a 1-byte length cannot pass 255.
    if (size > kTagPackMaxStringSize) {
      return Fail(fmt::format("invalid string size, tag: {}, size: {}", tag, static_cast<int32_t>(size)));
    }
  } else {
    return Fail(fmt::format("read 'string' type mismatch, tag: {}, get type: {}.", tag, type));
  }
  if (size > Remaining()) return Overflow();
  out.assign(buffer_, cursor_, static_cast<size_t>(size));
  cursor_ += static_cast<uint32_t>(size);
  return kTagPackOk;
}

int32_t TagPackStream::ReadString(std::string& out, uint8_t tag, bool required) {
  uint8_t type = 0;
  if (int32_t rc = FindFieldFor(tag, required, type); rc != kTagPackOk) {
    return rc == kTagPackFieldAbsent ? kTagPackOk : rc;
  }
  // Reading into a local leaves out untouched on failure.
  std::string value;
  if (int32_t rc = ReadStringPayload(type, tag, value); rc != kTagPackOk) return rc;
  out = std::move(value);
  return kTagPackOk;
}

int32_t TagPackStream::ReadBytes(std::string& out, uint8_t tag, bool required) {
  uint8_t type = 0;
  if (int32_t rc = FindFieldFor(tag, required, type); rc != kTagPackOk) {
    return rc == kTagPackFieldAbsent ? kTagPackOk : rc;
  }
  if (type != kTagPackBytes) return Fail(fmt::format("type mismatch, tag: {}, type: {}", tag, type));
  Head element;
  if (int32_t rc = PeekHead(element); rc != kTagPackOk) return rc;
  cursor_ += element.length;
  if (element.type != kTagPackInt8) {
    return Fail(fmt::format("type mismatch, tag: {}, type: {}, {}", tag, kTagPackBytes, element.type));
  }
  int32_t count = 0;
  if (int32_t rc = ReadCount(count); rc != kTagPackOk) return rc;
  if (count < 0) {
    return Fail(fmt::format("invalid size, tag: {}, type: {}, {}, size: {}", tag, kTagPackBytes, element.type, count));
  }
  // count is non-negative here, so the unsigned cast keeps its value.
  if (static_cast<uint32_t>(count) > Remaining()) return Overflow();
  out.assign(buffer_, cursor_, static_cast<size_t>(count));
  cursor_ += static_cast<uint32_t>(count);
  return kTagPackOk;
}

int32_t TagPackStream::ReadMapCount(uint8_t tag, uint8_t type, int32_t& count) {
  if (type != kTagPackMap) return Fail(fmt::format("read 'map' type mismatch, tag: {}, get type: {}.", tag, type));
  if (int32_t rc = ReadCount(count); rc != kTagPackOk) return rc;
  if (count < 0) return Fail(fmt::format("invalid map, tag: {}, size: {}", tag, count));
  // Each pair takes at least two bytes, so a count above half of the remaining input is refused
  // before any entry is read.
  if (2ull * static_cast<uint64_t>(count) > Remaining()) return Overflow();
  return kTagPackOk;
}

int32_t TagPackStream::ReadMap(TagPackMap& out, uint8_t tag, bool required) {
  uint8_t type = 0;
  if (int32_t rc = FindFieldFor(tag, required, type); rc != kTagPackOk) {
    return rc == kTagPackFieldAbsent ? kTagPackOk : rc;
  }
  int32_t count = 0;
  if (int32_t rc = ReadMapCount(tag, type, count); rc != kTagPackOk) return rc;
  for (int32_t i = 0; i < count; ++i) {
    std::string sides[2];
    for (std::string& side : sides) {
      Head head;
      if (int32_t rc = PeekHead(head); rc != kTagPackOk) return rc;
      cursor_ += head.length;
      const bool is_string = head.type == kTagPackString1 || head.type == kTagPackString4;
      // A side of any other type is skipped at depth 1 and stays the empty string, so keys and
      // values remain paired.
      const int32_t rc = is_string ? ReadStringPayload(head.type, head.tag, side) : SkipFieldAt(head.type, 1);
      if (rc != kTagPackOk) return rc;
    }
    if (int32_t rc = out.Add(sides[0], sides[1]); rc != kTagPackOk) return rc;
  }
  return kTagPackOk;
}

int32_t TagPackStream::ReadBytesMap(TagPackMap& out, uint8_t tag, bool required) {
  uint8_t type = 0;
  if (int32_t rc = FindFieldFor(tag, required, type); rc != kTagPackOk) {
    return rc == kTagPackFieldAbsent ? kTagPackOk : rc;
  }
  int32_t count = 0;
  if (int32_t rc = ReadMapCount(tag, type, count); rc != kTagPackOk) return rc;
  for (int32_t i = 0; i < count; ++i) {
    std::string key;
    std::string value;
    // Tags start again at 0 for each entry, so FindField finds each key right after the previous
    // entry's value.
    ReadString(key, 0, true);  // a side that cannot be read stays empty
    ReadBytes(value, 1, true);
    if (int32_t rc = out.Add(key, value); rc != kTagPackOk) return rc;
  }
  return kTagPackOk;
}

int32_t TagPackStream::ReadList(TagPackArray& out, uint8_t tag, bool required) {
  uint8_t type = 0;
  if (int32_t rc = FindFieldFor(tag, required, type); rc != kTagPackOk) {
    return rc == kTagPackFieldAbsent ? kTagPackOk : rc;
  }
  if (type != kTagPackList) return Fail(fmt::format("read 'vector' type mismatch, tag: {}, get type: {}.", tag, type));
  int32_t count = 0;
  if (int32_t rc = ReadCount(count); rc != kTagPackOk) return rc;
  if (count < 0) return Fail(fmt::format("invalid size, tag: {}, type: {}, size: {}", tag, kTagPackList, count));
  // Each element takes at least one byte, so a count above the bytes left is refused before the
  // loop.
  if (static_cast<uint32_t>(count) > Remaining()) return Overflow();
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t start = cursor_;
    // Skipping the element marks its end, so the whole encoding, head included, is copied and
    // nested values stay encoded.
    if (int32_t rc = SkipValue(1); rc != kTagPackOk) return rc;
    if (int32_t rc = out.push_back(std::string_view(buffer_).substr(start, cursor_ - start)); rc != kTagPackOk) {
      return rc;
    }
  }
  return kTagPackOk;
}

int32_t TagPackStream::ReadStruct(TagPackStruct& object, uint8_t tag, bool required) {
  uint8_t type = 0;
  if (int32_t rc = FindFieldFor(tag, required, type); rc != kTagPackOk) {
    return rc == kTagPackFieldAbsent ? kTagPackOk : rc;
  }
  if (type != kTagPackStructBegin) {
    return Fail(fmt::format("read 'struct' type mismatch, tag: {}, get type: {}.", tag, type));
  }
  // start is just after the begin head, and the skip leaves cursor_ past the matching end, so the
  // fields run to cursor_ - end_head_length; e.g. 5 field bytes and a 1-byte end head give a
  // length of 5.
  const uint32_t start = cursor_;
  uint32_t end_head_length = 0;
  if (int32_t rc = SkipToStructEndAt(1, end_head_length); rc != kTagPackOk) return rc;
  // With a separate stream, ReadFields stops at the end of this structure rather than running into
  // the outer fields, and the outer cursor is already past the structure whatever ReadFields
  // consumes.
  TagPackStream fields;
  if (int32_t rc = fields.SetContent(std::string_view(buffer_).substr(start, cursor_ - end_head_length - start));
      rc != kTagPackOk) {
    return rc;
  }
  const int32_t rc = object.ReadFields(fields);
  // Only decode errors carry text; other codes leave the outer error_ as it was.
  if (rc == kTagPackDecodeError) error_ = fields.error_;
  return rc;
}

}  // namespace Tolvex
