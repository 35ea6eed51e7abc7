#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/standin/certificate_authority.h"
#include "tools/zvservices/archives.h"
#include "tools/zvservices/json_lines.h"

namespace zvservices {

struct HttpsSetup {
  uint16_t port = 0;  // 0: any free port
  std::vector<ComponentArchive> archives;
  bool bad_md5 = false;
  std::filesystem::path offer_update;  // empty: no offer
  uint64_t rate_limit = 0;             // bytes per second per connection; 0: none
  std::filesystem::path uploads_dir;
  std::string hold_archive;  // this archive's answers send its bytes before hold_from, then wait
  uint64_t hold_from = 0;    // for Release; empty: nothing held
};

// The maker's HTTPS services on 127.0.0.1: client update, downloader policy, app detail,
// feedback group, diagnosis upload, and GET/HEAD (with single ranges) of the archives, the
// offered installer, icons and carousel pictures. Every request is recorded in `requests`.
class HttpsServices {
 public:
  HttpsServices(const standin::CertificateAuthority& ca, HttpsSetup setup, JsonLines& requests);
  ~HttpsServices();
  HttpsServices(const HttpsServices&) = delete;
  HttpsServices& operator=(const HttpsServices&) = delete;

  // Listens and serves on a thread of its own; throws std::runtime_error when it cannot listen.
  void Start();
  // "https://127.0.0.1:<port>", valid after Start.
  std::string BaseUrl() const;
  // Lets the held answers go on; nothing is held from now on.
  void Release();
  // Ends paced answers, stops listening and joins the server's threads.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zvservices
