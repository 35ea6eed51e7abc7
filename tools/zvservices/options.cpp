/*
 * Turns the command-line arguments of zvservices into an Options value and holds the usage text
 * printed for --help. ParseOptions walks the arguments in order: --help and --bad-md5 stand alone,
 * and every other option takes the next argument as its value, which goes through ParseNumber,
 * ParseRate or IsPlainName as the option needs. The first unknown option, missing value or
 * rejected value ends parsing with an error message, and a repeated option overrides the earlier
 * one. The pairing of --ca-cert and --ca-key is checked only once every argument has been read.
 */
#include "tools/zvservices/options.h"

#include <charconv>
#include <limits>

namespace zvservices {

const char kUsage[] =
    "usage: zvservices [options]\n"
    "Local stand-ins of the maker's services for the installer, on 127.0.0.1 only.\n"
    "  --state-dir DIR      where ca.pem, report_pubkey.pem, services.env, requests.jsonl,\n"
    "                       events.jsonl, uploads/ and archives/ go (default: a new folder\n"
    "                       zvservices-XXXXXX in $TMPDIR or /tmp)\n"
    "  --port N             HTTPS port (default 0: any free port)\n"
    "  --report-port N      reporting service's TCP port (default 0: any free port)\n"
    "  --zvdemo PATH        the program copied into the archives (default: zvdemo beside\n"
    "                       zvservices)\n"
    "  --ca-cert PEM --ca-key PEM\n"
    "                       serve with this CA (default: a new CA)\n"
    "  --setup-exit N       every component manifest's exit_code (default 0)\n"
    "  --bad-md5            the component list gives MD5 digests of other bytes\n"
    "  --offer-update FILE  the downloader policy offers FILE as the new installer\n"
    "  --payload-mib N      adds an N MiB Android-subsystem image to the engine component\n"
    "  --rate-limit N[K|M]  caps each connection's downloads at N bytes (KiB, MiB) per second\n"
    "  --product-name NAME  the product's name in the component list and its archive's URL\n"
    "                       (letters, digits, \"._-\", at most 1024; default zerivivo)\n"
    "  --hold NAME:OFFSET   answers for NAME's archive send its bytes before OFFSET, then hold\n"
    "                       until the services receive SIGUSR1\n"
    "  --help               this text\n"
    "Prints \"ready <env file>\" on standard output once everything is written; ends on SIGTERM\n"
    "or SIGINT. Exit status 0 after such a signal, 1 when it cannot start, 2 on bad usage.\n";

namespace {

// Accepts only text that std::from_chars consumes entirely as a number of the target type no
// greater than `max`, so leading spaces, a '+' or trailing characters fail. `value` is left
// untouched on failure. For example, "70000" fails as a uint16_t, and "255" passes with max 255.
template <typename Number>
bool ParseNumber(const std::string& text, Number& value, Number max = std::numeric_limits<Number>::max()) {
  Number parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed > max) return false;
  value = parsed;
  return true;
}

// An optional trailing K or M, in either case, multiplies the number by 1024 or 1048576. The
// number is capped at max / unit so that the product cannot overflow. "2M" gives 2097152, while
// "K" alone leaves an empty number, which from_chars rejects.
bool ParseRate(std::string text, uint64_t& rate) {
  uint64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) text.pop_back();
  uint64_t number = 0;
  if (!ParseNumber(text, number, std::numeric_limits<uint64_t>::max() / unit)) return false;
  rate = number * unit;
  return true;
}

// A name that can stand in a URL path and a file name as it is (its length aside).
bool IsPlainName(const std::string& name) {
  constexpr size_t kMaxName = 1024;
  // "." and ".." are made only of allowed characters but would name the current or the parent
  // folder in a path, so they are refused separately.
  return name.size() <= kMaxName && name != "." && name != ".." &&
         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
             std::string::npos;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, bool& help, std::string& error) {
  Options options;
  help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help") {
      help = true;
      // --help returns at once, so later arguments, even bad ones, are never checked, and the CA
      // pairing check is skipped.
      return options;
    }
    if (name == "--bad-md5") {
      options.bad_md5 = true;
      continue;
    }
    // Every option past this point takes a value. A last argument without one is reported as a
    // missing value when it starts with "--", and as an unknown argument otherwise. A bare word
    // followed by another argument reaches the final else as an unknown option.
    if (i + 1 >= args.size()) {
      error = name.rfind("--", 0) == 0 ? "option " + name + " needs a value" : "unknown argument " + name;
      return std::nullopt;
    }
    const std::string& value = args[++i];
    bool ok = true;
    if (name == "--state-dir") {
      options.state_dir = value;
    } else if (name == "--port") {
      ok = ParseNumber<uint16_t>(value, options.https_port);
    } else if (name == "--report-port") {
      ok = ParseNumber<uint16_t>(value, options.report_port);
    } else if (name == "--zvdemo") {
      options.zvdemo = value;
    } else if (name == "--ca-cert") {
      options.ca_cert = value;
    } else if (name == "--ca-key") {
      options.ca_key = value;
    } else if (name == "--setup-exit") {
      // The parse caps the value at 255 and the second test rejects negatives, so exit codes stay
      // within 0..255.
      ok = ParseNumber<int>(value, options.setup_exit, 255) && options.setup_exit >= 0;
    } else if (name == "--offer-update") {
      options.offer_update = value;
    } else if (name == "--payload-mib") {
      // The image size is capped at 65536 MiB.
      ok = ParseNumber<uint64_t>(value, options.payload_mib, 64 * 1024);
    } else if (name == "--rate-limit") {
      ok = ParseRate(value, options.rate_limit);
    } else if (name == "--product-name") {
      // The name is stored before it is validated; on failure the whole result is discarded
      // anyway.
      options.product_name = value;
      ok = IsPlainName(value);
    } else if (name == "--hold") {
      // The value is split at the last colon and the offset is everything after it, so
      // "engine:4096" gives the name "engine" and the offset 4096. A name containing a colon then
      // fails IsPlainName.
      const size_t colon = value.rfind(':');
      options.hold_archive = value.substr(0, colon == std::string::npos ? 0 : colon);
      ok = colon != std::string::npos && !options.hold_archive.empty() && IsPlainName(options.hold_archive) &&
           ParseNumber<uint64_t>(value.substr(colon + 1), options.hold_from);
    } else {
      error = "unknown option " + name;
      return std::nullopt;
    }
    // An empty value is refused for every option, the path options included, which have no check
    // of their own.
    if (!ok || value.empty()) {
      error = "bad value for " + name + ": " + value;
      return std::nullopt;
    }
  }
  // Either both CA files are given or neither. This is checked after the loop, so their order on
  // the command line does not matter.
  if (options.ca_cert.empty() != options.ca_key.empty()) {
    error = "--ca-cert and --ca-key go together";
    return std::nullopt;
  }
  return options;
}

}  // namespace zvservices
