#include "src/impl/http/http_response.h"

namespace http {

bool TransferFailed(const HttpResponse& response) { return response.http_code > 399 || response.error_code != 0; }

bool AnswerFailed(const HttpResponse& response) { return TransferFailed(response) || response.body.empty(); }

}  // namespace http
