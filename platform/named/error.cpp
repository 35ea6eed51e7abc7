/*
 * Gives each ErrorCode and WaitResult value a fixed lowercase name, for messages and logs.
 */
#include "platform/named/error.h"

namespace platform::named {

std::string_view ToString(ErrorCode code) {
  // Every enumerator has its own case and there is no default, so a compiler warning can flag a
  // newly added one left unnamed; a value outside the enumerators falls through to "unknown".
  switch (code) {
    case ErrorCode::kNone: return "none";
    case ErrorCode::kInvalidName: return "invalid-name";
    case ErrorCode::kNameTooLong: return "name-too-long";
    case ErrorCode::kInvalidArgument: return "invalid-argument";
    case ErrorCode::kNotFound: return "not-found";
    case ErrorCode::kAccessDenied: return "access-denied";
    case ErrorCode::kWrongKind: return "wrong-kind";
    case ErrorCode::kTooSmall: return "too-small";
    case ErrorCode::kBusy: return "busy";
    case ErrorCode::kSystem: return "system";
  }
  return "unknown";
}

std::string_view ToString(WaitResult result) {
  switch (result) {
    case WaitResult::kSignalled: return "signalled";
    case WaitResult::kAbandoned: return "abandoned";
    case WaitResult::kTimeout: return "timeout";
    case WaitResult::kFailed: return "failed";
  }
  return "unknown";
}

}  // namespace platform::named
