#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// TagPack: the tagged binary encoding of the reporting protocol.
//
// Every value starts with a head naming its field tag (0-255) and its type (0-13): tags below 15
// share one byte with the type (tag << 4 | type), larger tags take a second byte after 0xF0|type.
// Integers are big-endian and always written in the narrowest width that holds them; a zero of
// any width is the head of type kTagPackZero alone. Fields of a structure follow in ascending tag
// order. Readers find a field by its tag, skipping whatever lies before it.
namespace Tolvex {

// Result codes of every TagPack operation.
inline constexpr int32_t kTagPackOk = 0;
inline constexpr int32_t kTagPackDecodeError = -3;  // the stream's error_text() says which
inline constexpr int32_t kTagPackNoObject = -5;     // a length out of range, or no memory
inline constexpr int32_t kTagPackFieldAbsent = -6;  // optional field absent (readers turn it into 0)

// Type codes of the head.
inline constexpr uint8_t kTagPackInt8 = 0;
inline constexpr uint8_t kTagPackInt16 = 1;
inline constexpr uint8_t kTagPackInt32 = 2;
inline constexpr uint8_t kTagPackInt64 = 3;
inline constexpr uint8_t kTagPackFixed4 = 4;  // only skipped
inline constexpr uint8_t kTagPackFixed8 = 5;  // only skipped
inline constexpr uint8_t kTagPackString1 = 6;
inline constexpr uint8_t kTagPackString4 = 7;
inline constexpr uint8_t kTagPackMap = 8;
inline constexpr uint8_t kTagPackList = 9;
inline constexpr uint8_t kTagPackStructBegin = 10;
inline constexpr uint8_t kTagPackStructEnd = 11;
inline constexpr uint8_t kTagPackZero = 12;
inline constexpr uint8_t kTagPackBytes = 13;

// Longest long string a reader accepts.
inline constexpr uint32_t kTagPackMaxStringSize = 104857600;
// Deepest nesting of maps, lists and structures a reader follows.
inline constexpr int kTagPackMaxDepth = 32;
// Decode error texts are cut to this many characters.
inline constexpr size_t kTagPackErrorTextSize = 31;

// The elements of a list or one side of a map, each an arbitrary byte run, in push order.
class TagPackArray {
 public:
  explicit TagPackArray(std::string element_type) : element_type_(std::move(element_type)) {}

  // A label such as "string" or "event.EventRecord"; never encoded.
  const std::string& element_type() const { return element_type_; }
  int32_t count() const { return static_cast<int32_t>(offsets_.size()) - 1; }

  // Adds one element. kTagPackNoObject when the element data would pass 2^31 - 1 bytes.
  int32_t push_back(std::string_view bytes);
  void pop_back();  // removes the last element, if any
  // Element i; nullopt for an index outside 0..count()-1.
  std::optional<std::string_view> element(int32_t i) const;

 private:
  std::string element_type_;
  std::vector<int32_t> offsets_{0};  // element i is data_[offsets_[i], offsets_[i + 1])
  std::string data_;
};

// An ordered map kept as parallel key and value arrays. Entries keep the order in which they were
// added; adding does not look for an existing key, so a key may occur twice.
class TagPackMap {
 public:
  explicit TagPackMap(std::string value_type) : keys_("string"), values_(std::move(value_type)) {}

  int32_t size() const { return keys_.count(); }
  // Adds the entry (both sides or neither). kTagPackNoObject when either array is full.
  int32_t Add(std::string_view key, std::string_view value);
  std::optional<std::string_view> key(int32_t i) const { return keys_.element(i); }
  std::optional<std::string_view> value(int32_t i) const { return values_.element(i); }
  const TagPackArray& keys() const { return keys_; }
  const TagPackArray& values() const { return values_; }

 private:
  TagPackArray keys_;
  TagPackArray values_;
};

class TagPackStream;

// A structure of the protocol: its name (never encoded) and its fields' writer and reader.
class TagPackStruct {
 public:
  virtual ~TagPackStruct() = default;
  virtual const char* name() const = 0;
  // Writes every field in ascending tag order; stops at the first failing writer with its code.
  virtual int32_t WriteFields(TagPackStream& stream) const = 0;
  // Reads the fields in ascending tag order; stops at the first failing reader with its code.
  virtual int32_t ReadFields(TagPackStream& stream) = 0;
};

// One writer or reader over a byte buffer. Writers append; readers take from the cursor onward.
class TagPackStream {
 public:
  struct Head {
    uint8_t type = 0;
    uint8_t tag = 0;
    uint32_t length = 0;  // bytes of the head: 1 or 2
  };

  // The content becomes these bytes and the cursor 0. kTagPackNoObject above 4 GiB - 1.
  int32_t SetContent(std::string_view bytes);
  std::string_view content() const { return buffer_; }
  uint32_t cursor() const { return cursor_; }
  // Text of the last decode error, at most kTagPackErrorTextSize characters.
  const std::string& error_text() const { return error_; }

  // Writers: 0, or kTagPackNoObject when a length does not fit its field or memory runs out.
  int32_t WriteHead(uint8_t type, uint8_t tag);
  int32_t WriteInt8(int8_t value, uint8_t tag);
  int32_t WriteBool(bool value, uint8_t tag);  // 1 as an 8-bit integer, false as the zero head
  int32_t WriteInt16(int16_t value, uint8_t tag);
  int32_t WriteInt32(int32_t value, uint8_t tag);
  int32_t WriteInt64(int64_t value, uint8_t tag);
  int32_t WriteString(std::string_view bytes, uint8_t tag);
  int32_t WriteMap(const TagPackMap& map, uint8_t tag);  // keys and values written as strings
  int32_t WriteBytes(std::string_view bytes, uint8_t tag);
  int32_t WriteList(const TagPackArray& list, uint8_t tag);  // elements are complete encodings
  int32_t WriteStruct(const TagPackStruct& object);          // a structure value at tag 0

  // Readers: 0 (an absent optional field leaves the target as it was), kTagPackDecodeError or
  // kTagPackNoObject. Fields must be read in ascending tag order.
  int32_t ReadInt8(int8_t& out, uint8_t tag, bool required);
  int32_t ReadBool(bool& out, uint8_t tag, bool required);
  int32_t ReadInt16(int16_t& out, uint8_t tag, bool required);
  int32_t ReadInt32(int32_t& out, uint8_t tag, bool required);
  int32_t ReadInt64(int64_t& out, uint8_t tag, bool required);
  int32_t ReadString(std::string& out, uint8_t tag, bool required);
  int32_t ReadBytes(std::string& out, uint8_t tag, bool required);
  // A map of strings: string keys and values are added as their plain bytes; a key or value of
  // another type is passed over and added empty.
  int32_t ReadMap(TagPackMap& out, uint8_t tag, bool required);
  // A map of byte arrays (string keys at tag 0, byte values at tag 1): a side that cannot be read
  // is added empty and the next entry is read.
  int32_t ReadBytesMap(TagPackMap& out, uint8_t tag, bool required);
  // Each element's complete encoding (head included) is added to out; any tag and type.
  int32_t ReadList(TagPackArray& out, uint8_t tag, bool required);
  int32_t ReadStruct(TagPackStruct& object, uint8_t tag, bool required);

  // Reading primitives.
  int32_t PeekHead(Head& head);                  // the head at the cursor; the cursor stays
  int32_t FindField(uint8_t tag, bool required);  // 0 (cursor after the head), -3 or -6
  int32_t SkipField(uint8_t type);               // the value whose head was just consumed
  int32_t SkipToStructEnd();                     // cursor after the matching structure end

 private:
  int32_t Append(const void* bytes, size_t n);
  int32_t WriteBigEndian(uint64_t value, int width);
  uint32_t Remaining() const { return static_cast<uint32_t>(buffer_.size()) - cursor_; }
  uint64_t TakeBigEndian(int width);  // caller has checked Remaining()
  int32_t Fail(std::string text);
  int32_t Overflow();
  int32_t Skip(uint64_t n);
  int32_t FindFieldFor(uint8_t tag, bool required, uint8_t& type);
  int32_t ReadInteger(int64_t& out, uint8_t tag, bool required, uint8_t widest, const char* name);
  int32_t ReadStringPayload(uint8_t type, uint8_t tag, std::string& out);
  int32_t ReadCount(int32_t& count);
  // After a map field's head of `type`: its pair count, checked against the input left.
  int32_t ReadMapCount(uint8_t tag, uint8_t type, int32_t& count);
  int32_t SkipValue(int depth);
  int32_t SkipFieldAt(uint8_t type, int depth);
  int32_t SkipToStructEndAt(int depth, uint32_t& end_head_length);

  std::string buffer_;
  uint32_t cursor_ = 0;
  std::string error_;
  Head last_head_;
};

}  // namespace Tolvex
