/*
 * Turns the numeric error codes this library reports into short lowercase English phrases for
 * messages. Codes not listed here, 0 included, get an empty view, so a caller can tell an unlisted
 * code by empty() and print the number instead.
 */
#include "platform/winhttp/winhttp.h"

namespace platform::winhttp {

std::string_view ErrorText(uint32_t error) {
  switch (error) {
    case kErrorPathNotFound:
      return "the path was not found";
    case kErrorInvalidHandle:
      return "the handle is invalid";
    case kErrorInvalidData:
      return "the data is invalid";
    case kErrorInvalidParameter:
      return "the parameter is incorrect";
    case kErrorInsufficientBuffer:
      return "the buffer is too small";
    case kErrorTimeout:
      return "the operation timed out";
    case kErrorInvalidUrl:
      return "the URL is invalid";
    case kErrorUnrecognizedScheme:
      return "the URL's scheme is not supported";
    case kErrorNameNotResolved:
      return "the server name could not be resolved";
    case kErrorOperationCancelled:
      return "the operation was cancelled";
    case kErrorIncorrectHandleState:
      return "the handle is not in the state the call needs";
    case kErrorCannotConnect:
      return "no connection to the server could be made";
    case kErrorConnectionError:
      return "the connection to the server was reset or ended";
    case kErrorHeaderNotFound:
      return "the header was not found";
    case kErrorInvalidServerResponse:
      return "the server's answer is invalid";
    case kErrorAutoProxyServiceError:
      return "no proxy could be found for the URL";
    case kErrorSecureFailure:
      return "the secure connection failed";
    // The empty view carries no text of its own; it only marks that the code has no phrase here.
    default:
      return {};
  }
}

}  // namespace platform::winhttp
