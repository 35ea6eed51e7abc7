#include "platform/curl/curl_global.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <mutex>

namespace http {

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Transfers and reports may still run on detached threads while the process ends; OpenSSL's
    // exit-time clean-up would free its state under them. Asked before libcurl sets OpenSSL up,
    // it keeps that state to the end (the system reclaims it).
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_ALL);
  });
}

namespace {

// Sets libcurl up during static initialisation, before any thread of the program can start.
struct CurlGlobal {
  CurlGlobal() { EnsureCurlGlobal(); }
};

const CurlGlobal kCurlGlobal;

}  // namespace
}  // namespace http
