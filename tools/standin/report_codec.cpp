/*
 * Plays the reporting service's side of the wire protocol. DecodeReportFrame runs a received frame
 * through the length framing, the SocketRequestPackage, session-key unwrapping, AES-128-CBC
 * decryption, gzip and the RequestPackage with its single EventRecord, filling a DecodedReport
 * field by field until the first step fails. Replies build the layers in reverse:
 * EncodeResponsePackageValue yields the result structure, EncodeReplyEnvelope puts it in a
 * length-prefixed data map, and EncodeReplyFrame compresses, encrypts under the session key from a
 * decoded report and frames it. Decoding records failures in the report's error text; encoding
 * throws std::runtime_error.
 */
#include "tools/standin/report_codec.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "tolvex_sdk/src/report/aes_cbc.h"
#include "tolvex_sdk/src/report/gzip.h"
#include "tolvex_sdk/src/report/report_structures.h"
#include "tolvex_sdk/src/report/session_key.h"

namespace standin {
namespace {

using namespace Tolvex;

// Copies a TagPackMap into key/value pairs in the map's index order.
ReportEntries Entries(const TagPackMap& map) {
  ReportEntries entries;
  for (int32_t i = 0; i < map.size(); ++i) entries.emplace_back(*map.key(i), *map.value(i));
  return entries;
}

// AES-128-CBC decryption that insists on valid PKCS #7 padding and removes it.
std::optional<std::string> DecryptChecked(std::string_view cipher, std::string_view key) {
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // The buffer gets one spare block beyond the ciphertext; decryption yields no more than the
  // input, and the final resize trims the padding.
  std::string plain(cipher.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0;
  int final_written = 0;
  // The session key serves as both key and IV. A key other than 16 bytes, or a ciphertext that is
  // empty or not whole blocks, is refused before OpenSSL runs; EVP_DecryptFinal_ex fails on bad
  // padding, which makes this a checked decrypt.
  if (key.size() != 16 || cipher.empty() || cipher.size() % 16 != 0 || !context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_bytes, key_bytes) != 1 ||
      EVP_DecryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(context.get(), out + written, &final_written) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(written + final_written));
  return plain;
}

std::optional<std::string> UnwrapSessionKey(const std::string& wrapped, const ReportKeyPair& service_key) {
  const SessionKeyPair fallback = DefaultSessionKey();
  // A header carrying the default session key's wrapped form maps straight to its key without RSA;
  // any other value goes to the service key.
  if (wrapped == fallback.wrapped_key) return fallback.key;
  return service_key.Unwrap(wrapped);
}

// Returns false so callers can write `return Fail(...)`; the error reads "step: detail", or just
// the step when there is no detail.
bool Fail(DecodedReport& report, std::string step, const std::string& detail = {}) {
  report.error = detail.empty() ? std::move(step) : step + ": " + detail;
  return false;
}

bool Decode(DecodedReport& report, const ReportKeyPair& service_key) {
  const std::string_view frame = report.frame;
  if (frame.size() < 4) return Fail(report, "frame shorter than 4 bytes");
  // The first two bytes are a big-endian length covering the whole frame, themselves and the
  // trailing CR LF included: a 100-byte frame starts 0x00 0x64 and carries a 96-byte payload.
  const size_t length = (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
  if (length != frame.size()) return Fail(report, "frame length field does not match");
  if (frame.substr(frame.size() - 2) != "\r\n") return Fail(report, "frame does not end in CR LF");

  TagPackStream payload;
  SocketRequestPackage request;
  payload.SetContent(frame.substr(2, frame.size() - 4));
  // The payload must be consumed exactly; bytes left after the package count as a failure.
  if (request.ReadFields(payload) != kTagPackOk || payload.cursor() != payload.content().size()) {
    return Fail(report, "SocketRequestPackage", payload.error_text());
  }
  report.header = Entries(request.header);
  std::string wrapped;
  // With repeated tvx_key entries the last one wins.
  for (const auto& [key, value] : report.header) {
    if (key == "tvx_key") wrapped = value;
  }
  const auto session_key = UnwrapSessionKey(wrapped, service_key);
  // Only a 16-byte key is accepted, the AES-128 key size that DecryptChecked requires.
  if (!session_key || session_key->size() != 16) return Fail(report, "tvx_key does not unwrap");
  report.session_key = *session_key;

  const auto compressed = DecryptChecked(request.body, report.session_key);
  if (!compressed) return Fail(report, "body does not decrypt");
  std::string plain;
  if (GzipDecompress(*compressed, plain) != 0) return Fail(report, "body is not gzip data");

  TagPackStream package_stream;
  RequestPackage package;
  package_stream.SetContent(plain);
  if (package.ReadFields(package_stream) != kTagPackOk) {
    return Fail(report, "RequestPackage", package_stream.error_text());
  }
  report.number0 = package.number0;
  report.app_key = package.app_key;
  report.log_version = package.log_version;
  report.platform = package.platform;
  // The package fields are copied before the count check, so a report refused for its event count
  // still shows them.
  report.event_count = package.events.count();
  if (report.event_count != 1) return Fail(report, "not exactly one event");

  TagPackStream record_stream;
  EventRecord record;
  record_stream.SetContent(*package.events.element(0));
  // The single event element is itself a serialized EventRecord, read from its own stream.
  if (record_stream.ReadStruct(record, 0, true) != kTagPackOk) {
    return Fail(report, "EventRecord", record_stream.error_text());
  }
  report.event_code = record.event_code;
  report.event_time = record.event_time;
  report.params = Entries(record.params);
  return true;
}

}  // namespace

DecodedReport DecodeReportFrame(std::string_view frame, const ReportKeyPair& service_key) {
  DecodedReport report;
  report.frame = frame;
  // Decode's result is dropped; callers tell success by an empty `error`.
  Decode(report, service_key);
  return report;
}

std::string EncodeResponsePackageValue(int32_t result) {
  ResponsePackage response;
  response.result = result;
  response.text1 = "ok";
  TagPackStream stream;
  if (stream.WriteStruct(response) != kTagPackOk) throw std::runtime_error("cannot encode a ResponsePackage");
  return std::string(stream.content());
}

std::string EncodeReplyEnvelope(const ReportEntries& data) {
  TagPackStream map;
  // The data map is a map head at tag 0 and its entry count, then each key as a string at tag 0
  // and its value as bytes at tag 1.
  map.WriteHead(kTagPackMap, 0);
  map.WriteInt32(static_cast<int32_t>(data.size()), 0);
  for (const auto& [key, value] : data) {
    map.WriteString(key, 0);
    map.WriteBytes(value, 1);
  }
  TagPackStream fields;
  // Fixed envelope fields, value then tag: 2 at tag 1, 0 at tag 4, empty strings at tags 5 and 6,
  // and the map bytes at tag 7.
  fields.WriteInt16(2, 1);
  fields.WriteInt32(0, 4);
  fields.WriteString("", 5);
  fields.WriteString("", 6);
  fields.WriteBytes(map.content(), 7);
  // A four-byte big-endian length that counts itself: 20 bytes of fields give 24, written 0x00
  // 0x00 0x00 0x18.
  const size_t length = fields.content().size() + 4;
  std::string envelope = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
  envelope += fields.content();
  return envelope;
}

std::string EncodeReplyFrame(std::string_view envelope, std::string_view session_key) {
  std::string compressed;
  // The reply layers mirror the request's: gzip, then AES under the same session key, then a
  // SocketResponsePackage whose header has cmd set to response_v2.
  if (GzipCompress(envelope, compressed) != 1) throw std::runtime_error("cannot compress a reply");
  const auto body = AesCbcEncrypt(compressed, session_key);
  if (!body) throw std::runtime_error("cannot encrypt a reply");
  SocketResponsePackage response;
  response.header.Add("cmd", "response_v2");
  response.body = *body;
  TagPackStream payload;
  if (response.WriteFields(payload) != kTagPackOk) throw std::runtime_error("cannot encode a reply");
  // The two-byte big-endian length counts the prefix and the trailing CR LF, as Decode expects: a
  // 50-byte payload gives 54.
  const size_t total = payload.content().size() + 4;
  std::string frame = {static_cast<char>(total >> 8), static_cast<char>(total)};
  frame += payload.content();
  frame += "\r\n";
  return frame;
}

std::string EncodeVerdictFrame(int32_t result, std::string_view session_key) {
  // The verdict reply is an envelope with one entry, "detail", holding the encoded
  // ResponsePackage.
  return EncodeReplyFrame(EncodeReplyEnvelope({{"detail", EncodeResponsePackageValue(result)}}), session_key);
}

}  // namespace standin
