// zvstamp: appends an install configuration to an installer executable, as a distributor does.
//
//   zvstamp [--no-padding] [--lower-case-md5] <executable> <configuration.json>
#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/zvstamp/stamp.h"

namespace {

constexpr const char* kUsage =
    "usage: zvstamp [--no-padding] [--lower-case-md5] <executable> <configuration.json>\n"
    "Appends the configuration's text and a 40-byte trailer (length and MD5) to the executable.\n"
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

  std::ifstream in(files[1], std::ios::binary);
  if (!in) {
    fmt::print(stderr, "zvstamp: cannot read {}\n", files[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    zvstamp::AppendToFile(files[0], text, options);
  } catch (const std::exception& e) {
    fmt::print(stderr, "zvstamp: {}\n", e.what());
    return 1;
  }
  return 0;
}
