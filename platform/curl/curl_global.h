#pragma once

// libcurl's process-wide state. Every program that links this sets it up before its entry point
// runs (the CurlGlobal object in curl_global.cpp); everything that makes a libcurl handle also
// calls EnsureCurlGlobal first, because a linker may drop a static object that nothing names.
//
// The state is never cleaned up: detached threads (carousel pictures, feedback group, upload,
// the SDK window's loader) may still be inside a transfer when the process exits, and
// curl_global_cleanup would pull the TLS library out from under them.
namespace http {

// Initialises libcurl with all features on the first call; later calls return at once. Safe to
// call from any thread at any time.
void EnsureCurlGlobal();

}  // namespace http
