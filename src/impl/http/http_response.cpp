/*
 * Helpers over HttpResponse: one records an errno value with the system's words for it, one
 * formats the code for log lines, and two rules classify a finished request as failed or not.
 */
#include "src/impl/http/http_response.h"

#include <fmt/format.h>

#include <cstring>

namespace http {

void SetSystemError(HttpResponse& response, int error) {
  response.error_code = error;
  // Code 0 gets no words, so ErrorCodeText then prints just "0".
  response.error_text = error != 0 ? std::strerror(error) : "";
}

std::string ErrorCodeText(const HttpResponse& response) {
  if (response.error_text.empty()) return std::to_string(response.error_code);
  return fmt::format("{} ({})", response.error_code, response.error_text);
}

bool TransferFailed(const HttpResponse& response) { return response.http_code > 399 || response.error_code != 0; }

bool AnswerFailed(const HttpResponse& response) { return TransferFailed(response) || response.body.empty(); }

}  // namespace http
