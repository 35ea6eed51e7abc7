#include "platform/curl/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace http {

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

namespace {

// Sets libcurl up during static initialisation, before any thread of the program can start.
struct CurlGlobal {
  CurlGlobal() { EnsureCurlGlobal(); }
};

const CurlGlobal kCurlGlobal;

}  // namespace
}  // namespace http
