#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zvservices {

struct Options {
  std::filesystem::path state_dir;  // empty: a fresh folder in the temporary folder
  uint16_t https_port = 0;          // 0: any free port
  uint16_t report_port = 0;
  std::filesystem::path zvdemo;     // empty: "zvdemo" beside this program
  std::filesystem::path ca_cert;    // both given: serve with this CA instead of a new one
  std::filesystem::path ca_key;
  int setup_exit = 0;
  bool bad_md5 = false;
  std::filesystem::path offer_update;  // empty: no new installer on offer
  uint64_t payload_mib = 0;
  uint64_t rate_limit = 0;  // bytes per second per connection; 0: none
  std::string product_name;  // empty: "zerivivo"
  std::string hold_archive;  // empty: nothing held
  uint64_t hold_from = 0;
};

// The options of `args` (argv without the program name); empty with `error` set when they are
// not valid. `help` is set for --help.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, bool& help, std::string& error);

// The --help text.
extern const char kUsage[];

}  // namespace zvservices
