/*
 * Encodes values into a growing byte buffer as tagged fields. Each field starts with a head from
 * WriteHead that packs a type code and a tag. A big-endian payload follows it. The integer writers
 * step down to the narrowest width that holds the value, and zero is written as a bare head.
 * Strings, maps, byte arrays, lists and structs build on the integer and head writers. Every
 * writer returns kTagPackOk, or the first non-OK code from the steps it calls.
 */
#include <limits>
#include <new>

#include "tolvex_sdk/src/report/tagpack.h"

namespace Tolvex {

int32_t TagPackStream::SetContent(std::string_view bytes) {
  // Keeps the invariant buffer_.size() <= UINT32_MAX that Append's subtraction relies on; an
  // allocation failure is turned into an error code instead of an exception.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return kTagPackNoObject;
  try {
    buffer_.assign(bytes);
  } catch (const std::bad_alloc&) {
    return kTagPackNoObject;
  }
  // A new content is read from its start.
  cursor_ = 0;
  return kTagPackOk;
}

int32_t TagPackStream::Append(const void* bytes, size_t n) {
  // The cursor is 32-bit, so a buffer never grows beyond what it can address.
  if (n > std::numeric_limits<uint32_t>::max() - buffer_.size()) return kTagPackNoObject;
  try {
    buffer_.append(static_cast<const char*>(bytes), n);
  } catch (const std::bad_alloc&) {
    return kTagPackNoObject;
  }
  return kTagPackOk;
}

int32_t TagPackStream::WriteBigEndian(uint64_t value, int width) {
  unsigned char bytes[8];
  // Most significant byte first: value 0x1234 at width 2 gives 0x12, 0x34. Bytes above the width
  // are dropped, so width is expected to be 1 to 8.
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
  return Append(bytes, static_cast<size_t>(width));
}

int32_t TagPackStream::WriteHead(uint8_t type, uint8_t tag) {
  // Records the type, the tag and the head length of 1 or 2 bytes.
  last_head_ = {type, tag, tag < 15 ? 1u : 2u};
  if (tag < 15) {
    // One-byte head with the tag in the high nibble and the type in the low one: tag 3, type 2
    // gives 0x32.
    const auto byte = static_cast<unsigned char>((tag << 4) | (type & 0x0F));
    return Append(&byte, 1);
  }
  // Tags 15 and above use the marker nibble 0xF followed by the whole tag byte: tag 20, type 2
  // gives 0xF2, 0x14.
  const unsigned char bytes[2] = {static_cast<unsigned char>(0xF0 | (type & 0x0F)), tag};
  return Append(bytes, 2);
}

int32_t TagPackStream::WriteInt8(int8_t value, uint8_t tag) {
  // Zero carries no payload, only a head of type kTagPackZero.
  if (value == 0) return WriteHead(kTagPackZero, tag);
  if (int32_t rc = WriteHead(kTagPackInt8, tag); rc != kTagPackOk) return rc;
  // Two's-complement byte: -2 is written as 0xFE.
  return WriteBigEndian(static_cast<uint8_t>(value), 1);
}

// True becomes a one-byte 1, false becomes a bare zero head.
int32_t TagPackStream::WriteBool(bool value, uint8_t tag) { return WriteInt8(value ? 1 : 0, tag); }

int32_t TagPackStream::WriteInt16(int16_t value, uint8_t tag) {
  // Each wider writer delegates downward: WriteInt32(100) reaches WriteInt8 and emits an Int8 head
  // plus 0x64.
  if (value >= -128 && value <= 127) return WriteInt8(static_cast<int8_t>(value), tag);
  if (int32_t rc = WriteHead(kTagPackInt16, tag); rc != kTagPackOk) return rc;
  return WriteBigEndian(static_cast<uint16_t>(value), 2);
}

int32_t TagPackStream::WriteInt32(int32_t value, uint8_t tag) {
  if (value >= -32768 && value <= 32767) return WriteInt16(static_cast<int16_t>(value), tag);
  if (int32_t rc = WriteHead(kTagPackInt32, tag); rc != kTagPackOk) return rc;
  return WriteBigEndian(static_cast<uint32_t>(value), 4);
}

int32_t TagPackStream::WriteInt64(int64_t value, uint8_t tag) {
  // Values that fit in 32 bits fall through the chain, so only values outside the int32 range take
  // 8 bytes.
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    return WriteInt32(static_cast<int32_t>(value), tag);
  }
  if (int32_t rc = WriteHead(kTagPackInt64, tag); rc != kTagPackOk) return rc;
  return WriteBigEndian(static_cast<uint64_t>(value), 8);
}

int32_t TagPackStream::WriteString(std::string_view bytes, uint8_t tag) {
  int32_t rc;
  // Lengths below 256 get a one-byte prefix. 300 bytes takes the String4 form with the prefix 00
  // 00 01 2C.
  if (bytes.size() < 256) {
    if ((rc = WriteHead(kTagPackString1, tag)) != kTagPackOk) return rc;
    if ((rc = WriteBigEndian(bytes.size(), 1)) != kTagPackOk) return rc;
  } else {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return kTagPackNoObject;
    if ((rc = WriteHead(kTagPackString4, tag)) != kTagPackOk) return rc;
    if ((rc = WriteBigEndian(bytes.size(), 4)) != kTagPackOk) return rc;
  }
  return Append(bytes.data(), bytes.size());
}

int32_t TagPackStream::WriteMap(const TagPackMap& map, uint8_t tag) {
  int32_t rc;
  if ((rc = WriteHead(kTagPackMap, tag)) != kTagPackOk) return rc;
  // The entry count is an int field with tag 0. Each entry that follows is a key string with tag 0
  // and a value string with tag 1.
  if ((rc = WriteInt32(map.size(), 0)) != kTagPackOk) return rc;
  for (int32_t i = 0; i < map.size(); ++i) {
    if ((rc = WriteString(*map.key(i), 0)) != kTagPackOk) return rc;
    if ((rc = WriteString(*map.value(i), 1)) != kTagPackOk) return rc;
  }
  return kTagPackOk;
}

int32_t TagPackStream::WriteBytes(std::string_view bytes, uint8_t tag) {
  // The length is written through WriteInt32, so it must fit in a signed 32-bit value.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return kTagPackNoObject;
  int32_t rc;
  if ((rc = WriteHead(kTagPackBytes, tag)) != kTagPackOk) return rc;
  if ((rc = WriteHead(kTagPackInt8, 0)) != kTagPackOk) return rc;  // element type: 8-bit integer
  // Head, element-type head and length come before the raw bytes, which have no per-byte heads.
  if ((rc = WriteInt32(static_cast<int32_t>(bytes.size()), 0)) != kTagPackOk) return rc;
  return Append(bytes.data(), bytes.size());
}

int32_t TagPackStream::WriteList(const TagPackArray& list, uint8_t tag) {
  int32_t rc;
  if ((rc = WriteHead(kTagPackList, tag)) != kTagPackOk) return rc;
  // The count is written with tag 0. Each element's bytes are then appended as given, with no head
  // added.
  if ((rc = WriteInt32(list.count(), 0)) != kTagPackOk) return rc;
  for (int32_t i = 0; i < list.count(); ++i) {
    const std::string_view element = *list.element(i);
    if ((rc = Append(element.data(), element.size())) != kTagPackOk) return rc;
  }
  return kTagPackOk;
}

int32_t TagPackStream::WriteStruct(const TagPackStruct& object) {
  // The fields go into a separate stream first, so a failure inside WriteFields leaves this stream
  // unchanged.
  TagPackStream fields;
  int32_t rc;
  if ((rc = object.WriteFields(fields)) != kTagPackOk) return rc;
  if ((rc = WriteHead(kTagPackStructBegin, 0)) != kTagPackOk) return rc;
  // The field bytes sit between a begin head and an end head, both with tag 0.
  if ((rc = Append(fields.buffer_.data(), fields.buffer_.size())) != kTagPackOk) return rc;
  return WriteHead(kTagPackStructEnd, 0);
}

}  // namespace Tolvex
