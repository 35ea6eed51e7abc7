#include "platform/curl/curl_global.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <mutex>

namespace http {

namespace {

// Transfers and reports may still run on detached threads while the process ends; OpenSSL's
// exit-time clean-up would free its state under them (a crash in the exit). Whichever set-up of
// OpenSSL comes first decides whether that clean-up is registered, and cpp-httplib's library
// sets OpenSSL up from its own initialiser, before any static object of the program is made.
// The program's preinit functions run before every shared library's initialiser: from there,
// OpenSSL keeps its state to the end (the system reclaims it).
void KeepOpenSslToTheEnd(int, char**, char**) { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const kKeepOpenSslToTheEnd)(int, char**, char**) =
    &KeepOpenSslToTheEnd;

}  // namespace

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
