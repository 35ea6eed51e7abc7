#pragma once

// The exports of the device-id library libpelto.so, shared by the library and the program that
// loads it. The library gives a stable id for the machine, scoped to the caller's app key: the
// HMAC-SHA256 of the app key, keyed with /etc/machine-id (beneath ZERIVIVO_ROOT), as 64
// lower-case hexadecimal characters. Without a usable machine id it keeps a random one of its own
// in /var/lib/zerivivo/pelto-device-id (beneath ZERIVIVO_ROOT) and derives the id from that.

// The library's file name.
inline constexpr char kPeltoLibraryName[] = "libpelto.so";

// Results of the exports.
enum PeltoResult : int {
  kPeltoOk = 0,
  kPeltoBadArgument = 1,     // a missing argument, or an app key that is not 16 of A-Z and 0-9
  kPeltoNotInitialised = 2,  // "b" for an app key that "a1" has not initialised
  kPeltoBufferTooSmall = 3,  // the id and its NUL do not fit the output buffer
  kPeltoNoId = 4,            // neither a machine id nor a kept id of the library's own
};

extern "C" {

// "a1": initialises the library for `app_key`. `params` is a JSON object text or empty and is not
// used. The reserved arguments are passed as 0, "", "" and false.
using PeltoInitFn = int (*)(const char* app_key, int reserved, const char* reserved_text, const char* params,
                            const char* reserved_text2, bool reserved_flag);

// "b": writes the device id for `app_key` as NUL-terminated text into `out` (`size` bytes).
// Nothing is written unless the result is kPeltoOk.
using PeltoDeviceIdFn = int (*)(const char* app_key, char* out, int size);

}  // extern "C"
