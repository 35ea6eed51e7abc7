// zvhttp: the installer's HTTP clients on the command line, for people checking a service, a
// proxy or a certificate set-up.
//
//   zvhttp [--winhttp] post <url> <body>       POST with the installer's standard headers; prints
//                                              the answer
//   zvhttp [--winhttp] download <url> <file>   GET into <file>
//   zvhttp upload <url> <file>                 the diagnosis upload's multipart form with <file>
//
// Without --winhttp the libcurl client runs; with it the WinHTTP client (the callers' second
// attempt, which also falls back to the proxy in https_proxy / http_proxy when sending fails).
// Prints "http_code <n>" and "error_code <n>" on standard output, then a post's answer body.
// The request's monitor event goes to standard error as "cgi_monitor <JSON>" (the tool runs no
// reporting). Exit status 0 when the result passes the caller's rule for that kind of request,
// 1 when not, 2 on bad usage.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "src/impl/http/cgi_monitor.h"
#include "src/impl/http/curl_download.h"
#include "src/impl/http/curl_post.h"
#include "src/impl/http/curl_upload.h"
#include "src/impl/http/winhttp_client.h"

namespace {

constexpr int kUsageError = 2;

int Usage() {
  std::cerr << "usage: zvhttp [--winhttp] post <url> <body>\n"
               "       zvhttp [--winhttp] download <url> <file>\n"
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
  // A peer that closed its connection costs a write an EPIPE, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  const bool winhttp = argc > 1 && std::string(argv[1]) == "--winhttp";
  if (argc != (winhttp ? 5 : 4)) return Usage();
  const std::string command = argv[winhttp ? 2 : 1];
  const std::string url = argv[winhttp ? 3 : 2];
  const std::string argument = argv[winhttp ? 4 : 3];
  http::SetMonitorSink(PrintEvent);

  http::HttpResponse response;
  bool failed = false;
  if (winhttp && command == "post") {
    response = http::WinHttpPost(url, argument, "");
    failed = http::AnswerFailed(response);
  } else if (winhttp && command == "download") {
    response = http::WinHttpDownload(url, argument, nullptr);
    failed = http::TransferFailed(response);
  } else if (winhttp) {
    return Usage();
  } else if (command == "post") {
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
