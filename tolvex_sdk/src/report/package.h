#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tolvex_sdk/src/report/report_structures.h"

// The package pipeline: one event becomes the frame that is sent to the reporting service, and
// the service's reply becomes the ResponsePackage that says whether it was accepted.
//
// Request frame: a 16-bit big-endian total length, the bare encoding of a SocketRequestPackage
// (the protocol header map and, as its body, the RequestPackage gzip-compressed and encrypted
// with AES-128-CBC under the session key), then CR LF. The reply has the same frame; its body
// decrypts and inflates to a ReplyEnvelope whose "detail" entry holds the ResponsePackage.
namespace Tolvex {

// The largest frame: its length field has 16 bits.
inline constexpr size_t kMaxFrameSize = 65535;

// Builds the frame of one event into out. The event code is taken up to its first NUL byte;
// parameters go in ascending byte order of their keys, values escaped (EscapeParamValue). When
// the frame would pass kMaxFrameSize, over-long values are cut (at a UTF-8 character boundary)
// to the longest length that lets it fit. False, with out unchanged, for an empty event code, a
// failed encoding, compression or encryption, or a frame that does not fit even with all values
// cut away.
bool BuildPackage(std::string_view event_code, const std::map<std::string, std::string>& params, std::string& out);

// The SocketResponsePackage of a whole reply frame (its two length bytes and the two trailing
// bytes dropped unchecked), with whatever fields could be read; nothing is read from fewer than
// 4 bytes.
SocketResponsePackage DecodeSocketResponse(std::string_view reply);

// The ResponsePackage carried by a SocketResponsePackage's body: decrypted under the session
// key, inflated, and taken from the envelope's "detail" entry. Null when any step fails (a body
// that is not a whole number of AES blocks included).
std::unique_ptr<ResponsePackage> DecodeResponsePackage(std::string_view body);

// The ResponsePackage in an already decrypted and inflated ReplyEnvelope: the first data entry
// whose key is "detail", read as a structure value. Null when the envelope cannot be read, has
// no "detail" entry, or the entry is not a ResponsePackage.
std::unique_ptr<ResponsePackage> DecodeReplyEnvelope(std::string_view envelope);

// A parameter value as it is sent: cut at its first NUL byte; line feed and carriage return
// become a space; "&", "+", "=" and "|" become "%26", "%2B", "%3D" and "%7C".
std::string EscapeParamValue(std::string_view value);

// The event time in milliseconds since 1970-01-01 00:00 UTC: the leading base-10 number of the
// "event_time" parameter (white space and a sign allowed before it), or now when there is no
// such parameter, it has no digits or its number is out of the 64-bit range.
int64_t GetEventTime(const std::map<std::string, std::string>& params);

}  // namespace Tolvex
