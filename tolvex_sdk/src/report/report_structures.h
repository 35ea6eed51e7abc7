#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tolvex_sdk/src/report/tagpack.h"

// The structures that the reporting SDK exchanges with the reporting service. Fields whose role
// this SDK does not know carry their tag in their name; the SDK writes their defaults and never
// looks at what it reads in them.
namespace Tolvex {

// One event; travels as a structure value, the one element of RequestPackage::events.
class EventRecord : public TagPackStruct {
 public:
  const char* name() const override { return "event.EventRecord"; }
  int32_t WriteFields(TagPackStream& stream) const override;
  int32_t ReadFields(TagPackStream& stream) override;  // tag 6 is not read

  std::string text0;
  std::string text1;
  std::string text2;
  std::string event_code;       // tag 3, required
  int32_t number4 = 0;
  TagPackMap params{"string"};  // tag 5: the event's parameters, values escaped
  std::string bytes6;
  int64_t event_time = 0;       // tag 7, required: milliseconds since 1970-01-01 00:00 UTC
  bool flag8 = true;
  int16_t number9 = 1;
  std::string text10;
};

// The request, written bare; compressed and encrypted it is SocketRequestPackage::body.
class RequestPackage : public TagPackStruct {
 public:
  const char* name() const override { return "common.RequestPackage"; }
  int32_t WriteFields(TagPackStream& stream) const override;
  int32_t ReadFields(TagPackStream& stream) override;

  int32_t number0 = 0;                        // required
  std::string app_key;                        // required
  std::string text2;                          // required
  std::string log_version;                    // tag 3, required
  TagPackArray events{"event.EventRecord"};   // tag 4, required: structure values
  std::string text5;
  TagPackMap map6{"string"};
  std::string text7;
  std::string text8;
  std::string text9;
  std::string platform;                       // tag 10
};

// The request frame's payload, written bare.
class SocketRequestPackage : public TagPackStruct {
 public:
  const char* name() const override { return "common.SocketRequestPackage"; }
  int32_t WriteFields(TagPackStream& stream) const override;
  int32_t ReadFields(TagPackStream& stream) override;

  TagPackMap header{"string"};  // tag 0, required
  std::string body;             // tag 1, required: the encrypted RequestPackage
};

// The reply frame's payload, read bare.
class SocketResponsePackage : public TagPackStruct {
 public:
  const char* name() const override { return "common.SocketResponsePackage"; }
  int32_t WriteFields(TagPackStream& stream) const override;  // tag 3 left out while empty
  int32_t ReadFields(TagPackStream& stream) override;

  int32_t number0 = 0;          // required
  TagPackMap header{"string"};  // tag 1, required
  std::string body;             // tag 2, required: the encrypted ReplyEnvelope
  std::string text3;
};

// The verdict on one request; travels as a structure value in the reply's "detail" entry.
class ResponsePackage : public TagPackStruct {
 public:
  const char* name() const override { return "common.ResponsePackage"; }
  int32_t WriteFields(TagPackStream& stream) const override;  // result as its low byte
  int32_t ReadFields(TagPackStream& stream) override;         // result as a 32-bit integer

  int32_t result = 0;  // required; -1: the service did not accept the request
  std::string text1;   // required
  int64_t number2 = 0;  // required
  std::string text3;   // required
};

// The decrypted and decompressed reply body: a 4-byte big-endian length, then bare fields.
class ReplyEnvelope {
 public:
  // Needs at least 4 bytes (fewer give kTagPackDecodeError); reads the length, the fields from
  // byte 4 on, then data_map from data.
  int32_t Decode(std::string_view bytes);

  uint32_t length = 0;  // kept, compared with nothing
  int16_t number1 = 2;  // required
  int8_t number2 = 0;
  int32_t number3 = 0;
  int32_t number4 = 0;  // required
  std::string text5;    // required
  std::string text6;    // required
  std::string data;     // tag 7, required: the encoding of data_map
  int32_t number8 = 0;
  TagPackMap map9{"string"};
  TagPackMap map10{"string"};
  TagPackMap data_map{"map<string,list<char>>"};  // string keys, byte-array values
};

}  // namespace Tolvex
