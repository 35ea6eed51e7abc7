// A helper program that returns from main while detached threads are inside transfers, as the
// installer does when it exits with the carousel, feedback or upload threads still busy.
// Commands, one per line on standard input:
//   post <url> <count>  starts <count> detached threads that each post to <url>; answers "started"
// The end of standard input returns from main.
#include <openssl/crypto.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "src/impl/http/curl_post.h"

namespace {

// OpenSSL runs its clean-up's handlers first: a clean-up at the exit (which would free its state
// under the threads still in their transfers) ends this helper with 3.
void CleanedUp() { _exit(3); }

}  // namespace

int main() {
  OPENSSL_atexit(&CleanedUp);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::string url;
    int count = 0;
    words >> command >> url >> count;
    if (command != "post" || count <= 0) {
      std::cout << "bad command" << std::endl;
      continue;
    }
    for (int i = 0; i < count; ++i) std::thread([url] { http::CurlPostJson(url, "{}"); }).detach();
    std::cout << "started" << std::endl;
  }
  return 0;
}
