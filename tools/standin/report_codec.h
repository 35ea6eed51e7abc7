#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/standin/report_key.h"

// The reporting service's side of the protocol: decoding a request frame completely and
// encoding replies.
namespace standin {

using ReportEntries = std::vector<std::pair<std::string, std::string>>;

// What the service made of one request frame.
struct DecodedReport {
  std::string frame;        // the bytes as received
  ReportEntries header;     // SocketRequestPackage header, in order
  std::string session_key;  // unwrapped from "tvx_key"
  int32_t number0 = 0;      // RequestPackage fields
  std::string app_key;
  std::string log_version;
  std::string platform;
  int32_t event_count = 0;
  std::string event_code;   // EventRecord fields
  int64_t event_time = 0;
  ReportEntries params;     // as sent: escaped values, in order
  std::string error;        // empty when the frame decoded completely; else the step that failed
};

// Frame, SocketRequestPackage, header, "tvx_key" (unwrapped with `service_key`, or recognised as
// the built-in default), AES-128-CBC with its padding checked, gzip, RequestPackage and its one
// EventRecord.
DecodedReport DecodeReportFrame(std::string_view frame, const ReportKeyPair& service_key);

// The ResponsePackage structure value with this result, as the service writes it.
std::string EncodeResponsePackageValue(int32_t result);

// A decrypted reply body: the ReplyEnvelope whose data map holds these entries (key, byte value).
std::string EncodeReplyEnvelope(const ReportEntries& data);

// The reply frame: a SocketResponsePackage whose body is `envelope` gzip-compressed and
// encrypted under `session_key`.
std::string EncodeReplyFrame(std::string_view envelope, std::string_view session_key);

// The reply frame by which the service accepts (0) or refuses (-1) a request.
std::string EncodeVerdictFrame(int32_t result, std::string_view session_key);

}  // namespace standin
