// zv7z: extracts an archive with the 7-Zip library embedded in this program (loaded from memory,
// no file written), the way the installer unpacks its components: every item stays inside the
// output folder.
//
//   zv7z x ARCHIVE FOLDER [--format 7z|zip]
//
// Exit status 0 when every item was extracted, 1 otherwise (one line per failed item, or one
// line for an archive that cannot be extracted at all), 2 for a wrong command line.
#include <fmt/format.h>

#include <clocale>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sevenzip/error.h"
#include "platform/sevenzip/extractor.h"
#include "platform/sevenzip/library.h"
#include "utils/embedded_sevenzip.h"

namespace fs = std::filesystem;
namespace sevenzip = platform::sevenzip;

namespace {

constexpr const char* kUsage =
    "usage: zv7z x ARCHIVE FOLDER [--format 7z|zip]\n"
    "Extracts ARCHIVE (format 7z unless given) into FOLDER, which is made when missing.\n";

struct Arguments {
  fs::path archive;
  fs::path folder;
  std::string format = "7z";
};

std::optional<Arguments> Parse(int argc, char** argv) {
  Arguments arguments;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--format" && i + 1 < argc) {
      arguments.format = argv[++i];
      if (arguments.format != "7z" && arguments.format != "zip") return std::nullopt;
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3 || positional[0] != "x") return std::nullopt;
  arguments.archive = positional[1];
  arguments.folder = positional[2];
  return arguments;
}

int Extract(const Arguments& arguments) {
  try {
    sevenzip::Extractor(utils::EmbeddedSevenZip(), arguments.format).Extract(arguments.archive, arguments.folder);
    return 0;
  } catch (const sevenzip::Error& error) {
    if (error.failed_items().empty()) {
      fmt::print(stderr, "zv7z: {} (error {})\n", error.what(), static_cast<int>(error.code()));
    }
    for (const sevenzip::FailedItem& item : error.failed_items()) {
      fmt::print(stderr, "zv7z: not extracted: {}: {}\n", item.name, item.reason);
    }
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::optional<Arguments> arguments = Parse(argc, argv);
  if (!arguments) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  return Extract(*arguments);
}
