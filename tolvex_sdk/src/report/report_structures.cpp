/*
 * Writes and reads the tagged fields of each reporting structure by chaining per-field calls
 * through Run. The read list follows the write list tag by tag, with two exceptions: EventRecord's
 * tag 6 is written but not read, and SocketResponsePackage's tag 3 is written only when it is not
 * empty. ReplyEnvelope is only decoded: first its 4-byte length, then its fields, then data_map
 * from a second stream over its data field.
 */
#include "tolvex_sdk/src/report/report_structures.h"

// Each operation runs its fields' writers or readers in tag order and stops at the first one
// that does not return kTagPackOk.
namespace Tolvex {
namespace {

template <typename... Steps>
int32_t Run(Steps&&... steps) {
  // rc starts at kTagPackOk, so an empty list of steps succeeds.
  int32_t rc = kTagPackOk;
  // The && fold runs the steps left to right and stops at the first result other than kTagPackOk,
  // which stays in rc. If the second step returns an error, the third never runs and that error is
  // returned.
  static_cast<void>((((rc = steps()) == kTagPackOk) && ...));
  return rc;
}

}  // namespace

// Tags 0-10 are written in ascending order; changing the order or a tag changes the bytes written.
int32_t EventRecord::WriteFields(TagPackStream& s) const {
  return Run([&] { return s.WriteString(text0, 0); }, [&] { return s.WriteString(text1, 1); },
             [&] { return s.WriteString(text2, 2); }, [&] { return s.WriteString(event_code, 3); },
             [&] { return s.WriteInt32(number4, 4); }, [&] { return s.WriteMap(params, 5); },
             [&] { return s.WriteBytes(bytes6, 6); }, [&] { return s.WriteInt64(event_time, 7); },
             [&] { return s.WriteBool(flag8, 8); }, [&] { return s.WriteInt16(number9, 9); },
             [&] { return s.WriteString(text10, 10); });
}

int32_t EventRecord::ReadFields(TagPackStream& s) {
  // The last argument marks a field as required; here that is only event_code and event_time, as
  // the header notes.
  return Run([&] { return s.ReadString(text0, 0, false); }, [&] { return s.ReadString(text1, 1, false); },
             [&] { return s.ReadString(text2, 2, false); }, [&] { return s.ReadString(event_code, 3, true); },
             [&] { return s.ReadInt32(number4, 4, false); }, [&] { return s.ReadMap(params, 5, false); },
             [&] { return s.ReadInt64(event_time, 7, true); }, [&] { return s.ReadBool(flag8, 8, false); },
             [&] { return s.ReadInt16(number9, 9, false); }, [&] { return s.ReadString(text10, 10, false); });
}

int32_t RequestPackage::WriteFields(TagPackStream& s) const {
  return Run([&] { return s.WriteInt32(number0, 0); }, [&] { return s.WriteString(app_key, 1); },
             [&] { return s.WriteString(text2, 2); }, [&] { return s.WriteString(log_version, 3); },
             [&] { return s.WriteList(events, 4); }, [&] { return s.WriteString(text5, 5); },
             [&] { return s.WriteMap(map6, 6); }, [&] { return s.WriteString(text7, 7); },
             [&] { return s.WriteString(text8, 8); }, [&] { return s.WriteString(text9, 9); },
             [&] { return s.WriteString(platform, 10); });
}

int32_t RequestPackage::ReadFields(TagPackStream& s) {
  return Run([&] { return s.ReadInt32(number0, 0, true); }, [&] { return s.ReadString(app_key, 1, true); },
             [&] { return s.ReadString(text2, 2, true); }, [&] { return s.ReadString(log_version, 3, true); },
             [&] { return s.ReadList(events, 4, true); }, [&] { return s.ReadString(text5, 5, false); },
             [&] { return s.ReadMap(map6, 6, false); }, [&] { return s.ReadString(text7, 7, false); },
             [&] { return s.ReadString(text8, 8, false); }, [&] { return s.ReadString(text9, 9, false); },
             [&] { return s.ReadString(platform, 10, false); });
}

int32_t SocketRequestPackage::WriteFields(TagPackStream& s) const {
  return Run([&] { return s.WriteMap(header, 0); }, [&] { return s.WriteBytes(body, 1); });
}

int32_t SocketRequestPackage::ReadFields(TagPackStream& s) {
  return Run([&] { return s.ReadMap(header, 0, true); }, [&] { return s.ReadBytes(body, 1, true); });
}

int32_t SocketResponsePackage::WriteFields(TagPackStream& s) const {
  return Run([&] { return s.WriteInt32(number0, 0); }, [&] { return s.WriteMap(header, 1); },
             [&] { return s.WriteBytes(body, 2); },
             [&] { return text3.empty() ? kTagPackOk : s.WriteString(text3, 3); });
}

int32_t SocketResponsePackage::ReadFields(TagPackStream& s) {
  return Run([&] { return s.ReadInt32(number0, 0, true); }, [&] { return s.ReadMap(header, 1, true); },
             [&] { return s.ReadBytes(body, 2, true); }, [&] { return s.ReadString(text3, 3, false); });
}

int32_t ResponsePackage::WriteFields(TagPackStream& s) const {
  // Only the low byte of result is written: -1 becomes 0xFF and stays -1 as an int8, while 300 is
  // written as 44.
  return Run([&] { return s.WriteInt8(static_cast<int8_t>(result & 0xFF), 0); },
             [&] { return s.WriteString(text1, 1); }, [&] { return s.WriteInt64(number2, 2); },
             [&] { return s.WriteString(text3, 3); });
}

int32_t ResponsePackage::ReadFields(TagPackStream& s) {
  return Run([&] { return s.ReadInt32(result, 0, true); }, [&] { return s.ReadString(text1, 1, true); },
             [&] { return s.ReadInt64(number2, 2, true); }, [&] { return s.ReadString(text3, 3, true); });
}

int32_t ReplyEnvelope::Decode(std::string_view bytes) {
  if (bytes.size() < 4) return kTagPackDecodeError;
  length = 0;
  // The length is big-endian: the bytes 00 00 01 02 give 258.
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  TagPackStream s;
  // SetContent is the first step, so if it fails no field is read; the fields start after the 4
  // length bytes.
  int32_t rc = Run([&] { return s.SetContent(bytes.substr(4)); }, [&] { return s.ReadInt16(number1, 1, true); },
                   [&] { return s.ReadInt8(number2, 2, false); }, [&] { return s.ReadInt32(number3, 3, false); },
                   [&] { return s.ReadInt32(number4, 4, true); }, [&] { return s.ReadString(text5, 5, true); },
                   [&] { return s.ReadString(text6, 6, true); }, [&] { return s.ReadBytes(data, 7, true); },
                   [&] { return s.ReadInt32(number8, 8, false); }, [&] { return s.ReadMap(map9, 9, false); },
                   [&] { return s.ReadMap(map10, 10, false); });
  if (rc != kTagPackOk) return rc;
  TagPackStream map_stream;
  if ((rc = map_stream.SetContent(data)) != kTagPackOk) return rc;
  // data holds a second encoding, and data_map is read from its tag 0 as an optional field.
  return map_stream.ReadBytesMap(data_map, 0, false);
}

}  // namespace Tolvex
