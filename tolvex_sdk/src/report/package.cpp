/*
 * Turns one event and its parameters into a length-prefixed frame, and turns a reply back into a
 * ResponsePackage. Sending runs MakeRequestPackage, CompressAndEncrypt and MakeSocketRequest
 * (together EncodePayload), then FrameSocketRequest. When the payload is too large, FitPayload
 * runs EncodePayload again with shorter values. Replies go the other way: DecodeSocketResponse
 * unframes, DecodeResponsePackage decrypts and inflates, and DecodeReplyEnvelope picks the
 * "detail" entry. Both directions use the process-wide SessionKey(), whose first call makes the
 * key; its wrapped form goes into every request header.
 */
#include "tolvex_sdk/src/report/package.h"

#include <errno.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "tolvex_sdk/src/report/aes_cbc.h"
#include "tolvex_sdk/src/report/gzip.h"
#include "tolvex_sdk/src/report/report_log.h"
#include "tolvex_sdk/src/report/session_key.h"
#include "tolvex_sdk/src/report/tolvex_config.h"

namespace Tolvex {
namespace {

using Params = std::map<std::string, std::string>;

// The frame adds 2 length bytes and 2 trailing bytes, so a payload of at most 65531 bytes gives a
// frame of at most 65535, which the 16-bit length field can still hold.
constexpr size_t kMaxPayloadSize = kMaxFrameSize - 4;  // the length field and CR LF

// The encoded RequestPackage of one event.
std::optional<std::string> MakeRequestPackage(std::string_view event_code, const Params& params, int64_t event_time) {
  // The record is encoded into its own stream first, and that encoding becomes the single element
  // of the package's event list.
  EventRecord record;
  record.event_code = event_code;
  record.event_time = event_time;
  // Parameters go in ascending key order because Params is a std::map, and each value is escaped
  // before it is added.
  for (const auto& [key, value] : params) record.params.Add(key, EscapeParamValue(value));  // a failed add drops the pair
  TagPackStream record_value;
  // Any encoding failure gives nullopt, which BuildPackage turns into false.
  if (record_value.WriteStruct(record) != kTagPackOk) return std::nullopt;

  RequestPackage package;
  package.number0 = 2;
  package.app_key = SdkConfig().app_key;
  package.log_version = "1.1.2.3";
  package.platform = "win";
  if (package.events.push_back(record_value.content()) != kTagPackOk) return std::nullopt;
  TagPackStream encoded;
  if (package.WriteFields(encoded) != kTagPackOk) return std::nullopt;
  return std::string(encoded.content());
}

std::optional<std::string> CompressAndEncrypt(std::string_view plain) {
  std::string compressed;
  // Only a return of 1 from GzipCompress counts as success; the compressed bytes are then
  // encrypted under the session key, and AesCbcEncrypt's optional result is passed on as it is.
  if (GzipCompress(plain, compressed) != 1) return std::nullopt;
  return AesCbcEncrypt(compressed, SessionKey().key);
}

// The encoded SocketRequestPackage: the frame's payload.
std::optional<std::string> MakeSocketRequest(std::string_view body) {
  SocketRequestPackage request;
  // The entries are added in this order and one failed Add ends the whole request; "tvx_key"
  // carries the RSA-wrapped form of the same session key that encrypted the body.
  const std::pair<std::string_view, std::string_view> header[] = {
      {"sdk_platform", "2"}, {"encr_type", "rsapost"},        {"version", "v2"},       {"cmd", "request_v2"},
      {"tvx_key", SessionKey().wrapped_key}, {"qel_version", "3.0"}, {"TYPE_COMPRESS", "2"},
  };
  for (const auto& [key, value] : header) {
    if (request.header.Add(key, value) != kTagPackOk) return std::nullopt;
  }
  request.body = body;
  TagPackStream encoded;
  if (request.WriteFields(encoded) != kTagPackOk) return std::nullopt;
  return std::string(encoded.content());
}

// FitPayload calls this once per probe with the same event code and time, so each probe encodes,
// compresses and encrypts the whole event again.
std::optional<std::string> EncodePayload(std::string_view event_code, const Params& params, int64_t event_time) {
  auto package = MakeRequestPackage(event_code, params, event_time);
  if (!package) return std::nullopt;
  auto body = CompressAndEncrypt(*package);
  if (!body) return std::nullopt;
  return MakeSocketRequest(*body);
}

// Only for payloads of at most kMaxPayloadSize bytes.
std::string FrameSocketRequest(std::string_view payload) {
  // The total counts the 2 length bytes, the payload and CR LF: a 100-byte payload gives 104,
  // written big-endian as the bytes 0x00 0x68.
  const size_t total = payload.size() + 4;
  std::string frame;
  frame.reserve(total);
  frame += static_cast<char>(total >> 8);
  frame += static_cast<char>(total & 0xFF);
  frame += payload;
  frame += "\r\n";
  return frame;
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
size_t Utf8CutPoint(std::string_view text, size_t limit) {
  // A limit at or past the end keeps the whole text. Otherwise the cut moves back while the byte
  // at the cut is a continuation byte (10xxxxxx): for "é" (C3 A9) with limit 1, text[1] is A9, so
  // the cut becomes 0.
  if (limit >= text.size()) return text.size();
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

Params CutValues(const Params& params, size_t limit) {
  Params cut = params;
  // Every value is cut to the same byte limit; values that are already shorter stay whole, and
  // keys are never cut.
  for (auto& entry : cut) entry.second.resize(Utf8CutPoint(entry.second, limit));
  return cut;
}

// The payload with every value cut to the longest common length that lets the frame fit.
std::optional<std::string> FitPayload(std::string_view event_code, const Params& params, int64_t event_time) {
  // A cut to 0 empties every value; if even that payload is too large, no other cut length can
  // help.
  auto payload = EncodePayload(event_code, CutValues(params, 0), event_time);
  if (!payload || payload->size() > kMaxPayloadSize) {
    ReportLog(kReportLogError, fmt::format("event {} does not fit one frame even without parameter values", event_code));
    return std::nullopt;
  }
  // Binary search over the common cut length. fits always names a length whose payload fits (0 was
  // just checked), and too_long one whose payload does not: the longest value leaves every value
  // whole, which gives the oversize payload BuildPackage saw.
  size_t fits = 0;
  size_t too_long = 0;
  for (const auto& entry : params) too_long = std::max(too_long, entry.second.size());
  // Example: with a longest value of 1000 bytes the search probes 500, then 750 or 250, and so on,
  // about ten encodings until the bounds are adjacent; payload always holds the encoding for fits.
  while (too_long - fits > 1) {
    const size_t middle = fits + (too_long - fits) / 2;
    auto candidate = EncodePayload(event_code, CutValues(params, middle), event_time);
    // An encoding failure during the search ends it at once; no other length is tried.
    if (!candidate) return std::nullopt;
    if (candidate->size() <= kMaxPayloadSize) {
      fits = middle;
      payload = std::move(candidate);
    } else {
      too_long = middle;
    }
  }
  ReportLog(kReportLogWarn,
            fmt::format("event {}: parameter values cut to {} bytes to fit one frame", event_code, fits));
  return payload;
}

}  // namespace

std::string EscapeParamValue(std::string_view value) {
  // Only the part before the first NUL byte is escaped; "a=b|c\nd" becomes "a%3Db%7Cc d".
  value = value.substr(0, value.find('\0'));
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\n':
      case '\r':
        out += ' ';
        break;
      case '&':
        out += "%26";
        break;
      case '+':
        out += "%2B";
        break;
      case '=':
        out += "%3D";
        break;
      case '|':
        out += "%7C";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int64_t GetEventTime(const Params& params) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto it = params.find("event_time");
  if (it == params.end()) return now;
  const char* text = it->second.c_str();
  char* end = nullptr;
  // errno is reset because strtoll sets it only on failure; a stale ERANGE would otherwise turn a
  // valid number into now.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // Trailing text is accepted, so "123ms" gives 123. "ms" (no digits) or a number beyond the
  // 64-bit range gives now.
  if (end == text || errno == ERANGE) return now;
  return value;
}

bool BuildPackage(std::string_view event_code, const Params& params, std::string& out) {
  // A code that starts with a NUL byte becomes empty here and is rejected.
  event_code = event_code.substr(0, event_code.find('\0'));
  if (event_code.empty()) return false;
  // The time is read once, so every encoding, each FitPayload probe included, carries the same
  // event time.
  const int64_t event_time = GetEventTime(params);
  auto payload = EncodePayload(event_code, params, event_time);
  if (!payload) return false;
  // Only an oversize payload goes through FitPayload. out is assigned only after every step has
  // succeeded.
  if (payload->size() > kMaxPayloadSize && !(payload = FitPayload(event_code, params, event_time))) return false;
  out = FrameSocketRequest(*payload);
  return true;
}

SocketResponsePackage DecodeSocketResponse(std::string_view reply) {
  SocketResponsePackage package;
  TagPackStream stream;
  // A damaged reply still gives the package with what could be read; the body decides.
  if (reply.size() >= 4 && stream.SetContent(reply.substr(2, reply.size() - 4)) == kTagPackOk) {
    package.ReadFields(stream);
  }
  return package;
}

std::unique_ptr<ResponsePackage> DecodeReplyEnvelope(std::string_view envelope) {
  ReplyEnvelope reply;
  if (reply.Decode(envelope) != kTagPackOk) return nullptr;
  // Only the first "detail" entry is used; when it does not read as a ResponsePackage, null is
  // returned and later entries are not looked at.
  for (int32_t i = 0; i < reply.data_map.size(); ++i) {
    if (*reply.data_map.key(i) != "detail") continue;
    TagPackStream detail;
    auto response = std::make_unique<ResponsePackage>();
    if (detail.SetContent(*reply.data_map.value(i)) != kTagPackOk || detail.ReadStruct(*response, 0, true) != kTagPackOk) {
      return nullptr;
    }
    return response;
  }
  return nullptr;
}

std::unique_ptr<ResponsePackage> DecodeResponsePackage(std::string_view body) {
  // These steps undo CompressAndEncrypt in reverse order; GzipDecompress signals success with 0,
  // while GzipCompress above signals it with 1.
  const auto plain = AesCbcDecrypt(body, SessionKey().key);
  if (!plain) return nullptr;
  std::string envelope;
  if (GzipDecompress(*plain, envelope) != 0) return nullptr;
  return DecodeReplyEnvelope(envelope);
}

}  // namespace Tolvex
