#pragma once

#include <curl/curl.h>

#include <map>
#include <string>

namespace segdltest {

// One plain libcurl request, as the tests of the test server and the downloader make them.
struct CurlRequest {
  std::string url{};
  std::string range{};  // "a-b", empty: none
  bool head = false;
  bool follow = false;
  std::string ca_file{};
};

struct CurlReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body{};
  // Headers of the last answer, names in lower case.
  std::map<std::string, std::string> headers{};

  // The header's value; empty when it is absent.
  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

CurlReply CurlGet(const CurlRequest& request);

}  // namespace segdltest
