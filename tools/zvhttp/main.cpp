// zvhttp: the installer's libcurl client on the command line, for people checking a service or
// a certificate set-up.
//
//   zvhttp post <url> <body>       POST with the installer's standard headers; prints the answer
//   zvhttp download <url> <file>   GET into <file>
//   zvhttp upload <url> <file>     the diagnosis upload's multipart form with <file>
//
// Prints "http_code <n>" and "error_code <n>" on standard output, then a post's answer body.
// The request's monitor event goes to standard error as "cgi_monitor <JSON>" (the tool runs no
// reporting). Exit status 0 when the result passes the caller's rule for that kind of request,
// 1 when not, 2 on bad usage.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "src/impl/http/cgi_monitor.h"
#include "src/impl/http/curl_download.h"
#include "src/impl/http/curl_post.h"
#include "src/impl/http/curl_upload.h"

namespace {

constexpr int kUsageError = 2;

int Usage() {
  std::cerr << "usage: zvhttp post <url> <body>\n"
               "       zvhttp download <url> <file>\n"
               "       zvhttp upload <url> <file>\n";
  return kUsageError;
}

void PrintEvent(const std::string& event, const http::CgiMonitor::Params& params) {
  // Answers may hold bytes that are not UTF-8; they are shown replaced.
  std::cerr << event << " " << nlohmann::json(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  const std::string command = argv[1];
  const std::string url = argv[2];
  const std::string argument = argv[3];
  http::SetMonitorSink(PrintEvent);

  http::HttpResponse response;
  bool failed = false;
  if (command == "post") {
    response = http::CurlPostJson(url, argument);
    failed = http::AnswerFailed(response);
  } else if (command == "download") {
    response = http::CurlDownload(url, argument);
    failed = http::TransferFailed(response);
  } else if (command == "upload") {
    response = http::CurlUploadFile(url, argument);
    failed = http::TransferFailed(response);
  } else {
    return Usage();
  }
  std::cout << "http_code " << response.http_code << "\nerror_code " << response.error_code << "\n" << response.body;
  std::cout.flush();
  return failed ? 1 : 0;
}
