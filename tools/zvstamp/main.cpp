// zvstamp: appends an install configuration to an installer executable, as a distributor does.
//
//   zvstamp [--no-padding] [--lower-case-md5] <executable> <configuration.json>
#include <fmt/format.h>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "tools/zvstamp/stamp.h"

namespace {

constexpr const char* kUsage =
    "usage: zvstamp [--no-padding] [--lower-case-md5] <executable> <configuration.json>\n"
    "Appends the configuration's text and a 40-byte trailer (length and MD5) to the executable.\n"
    "The configuration is a UTF-8 JSON object of at most 1 MiB.\n"
    "  --no-padding      do not fill the block with NUL bytes to a multiple of 8\n"
    "  --lower-case-md5  write the MD5 digits in lower case\n";

}  // namespace

int main(int argc, char** argv) {
  zvstamp::StampOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-padding") {
      options.pad = false;
    } else if (arg == "--lower-case-md5") {
      options.lower_case_md5 = true;
    } else if (arg.starts_with("--")) {
      fmt::print(stderr, "zvstamp: unknown option {}\n{}", arg, kUsage);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }

  // A file-size limit then fails the write, which is cleaned up, instead of ending the tool.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    zvstamp::AppendToFile(files[0], zvstamp::ReadConfiguration(files[1]), options);
  } catch (const std::exception& e) {
    fmt::print(stderr, "zvstamp: {}\n", e.what());
    return 1;
  }
  return 0;
}
