// segdl: downloads one URL into one file with the segmented downloader, printing its progress.
//
//   segdl [--threads N] [--slices N] [--hash TYPE:HEX] [--verbose] <url> <target>
//
// The exit code is the download's result code (0 success, 12 stopped, ...), or 64 for a bad
// command line. SIGINT and SIGTERM stop the download, which keeps its partial and index files, so
// that the same command resumes it.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "segdl/fetcher.h"
#include "segdl/hash.h"

namespace {

constexpr int kUsageError = 64;

constexpr const char* kUsage =
    "usage: segdl [--threads N] [--slices N] [--hash TYPE:HEX] [--verbose] <url> <target>\n"
    "Downloads <url> into <target> over up to N parallel ranged transfers (default 1, at most\n"
    "100), resuming from <target>.temp and <target>.segindex when an earlier run left them.\n"
    "  --slices N       cut the file into N equal slices (default: 10 MiB slices for files\n"
    "                   above 15 MiB, else one)\n"
    "  --hash TYPE:HEX  check the finished file's digest; TYPE is md5, crc32, sha1 or sha256\n"
    "  --verbose        print the downloader's log on standard error\n"
    "The exit code is the download's result code (0: success); SIGINT and SIGTERM stop the\n"
    "download and keep what it has for a later run.\n";

struct Command {
  int threads = 1;
  int64_t slices = 0;  // 0: the downloader's own choice
  int32_t hash_type = segdl::HASH_MD5;
  std::string hash_value;
  bool verbose = false;
  std::string url;
  std::string target;
};

// Succeeds only when the whole text is one number inside [least, most]. "12x" fails because the
// number must end exactly at the end of the text, and "0" or "-3" fail the range check for
// --threads.
template <typename Number>
bool ParseNumber(const std::string& text, Number& number, Number least, Number most) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= least && number <= most;
}

bool ParseHash(const std::string& text, Command& command) {
  static const std::map<std::string, int32_t> kTypes = {
      {"md5", segdl::HASH_MD5}, {"crc32", segdl::HASH_CRC32}, {"sha1", segdl::HASH_SHA1}, {"sha256", segdl::HASH_SHA256}};
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const auto type = kTypes.find(text.substr(0, colon));
  const std::string value = text.substr(colon + 1);
  if (type == kTypes.end() || value.empty() || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  command.hash_type = type->second;
  command.hash_value = value;
  return true;
}

// Empty text when the command line is good, else what is wrong with it.
std::string Parse(int argc, char** argv, Command& command) {
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that is the last argument has no value and is rejected. Otherwise the next
    // argument is taken as its value even if it starts with "--".
    const bool has_value = i + 1 < argc;
    if (arg == "--threads") {
      if (!has_value || !ParseNumber(argv[++i], command.threads, 1, 100)) return "--threads takes a number from 1 to 100";
    } else if (arg == "--slices") {
      if (!has_value || !ParseNumber<int64_t>(argv[++i], command.slices, 1, 100000)) {
        return "--slices takes a number from 1 to 100000";
      }
    } else if (arg == "--hash") {
      if (!has_value || !ParseHash(argv[++i], command)) return "--hash takes TYPE:HEX";
    } else if (arg == "--verbose") {
      command.verbose = true;
    } else if (arg.starts_with("--")) {
      return "unknown option " + arg;
    } else {
      operands.push_back(arg);
    }
  }
  // Operands keep their order, so the first is always the URL and the second the target.
  if (operands.size() != 2) return "a URL and a target are needed";
  command.url = operands[0];
  command.target = operands[1];
  return std::string();
}

// For example, total 200 and downloaded 50 give "25.0%". A total of zero or less, meaning the size
// is not known, prints "?" and avoids a division by zero.
std::string Percent(int64_t total, int64_t downloaded) {
  return total > 0 ? fmt::format("{:.1f}%", 100.0 * static_cast<double>(downloaded) / static_cast<double>(total)) : "?";
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that closed its connection costs a write an EPIPE, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  Command command;
  if (const std::string error = Parse(argc, argv, command); !error.empty()) {
    fmt::print(stderr, "segdl: {}\n{}", error, kUsage);
    return kUsageError;
  }

  // The stop signals are taken through a descriptor; every thread started from here on keeps
  // them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  int done[2];
  // Setup failures return the downloader's unknown-error code, not 64, since the command line
  // itself was good.
  if (signal_fd < 0 || pipe2(done, O_CLOEXEC) != 0) {
    fmt::print(stderr, "segdl: cannot set up: {}\n", std::strerror(errno));
    return static_cast<int>(segdl::Result::UNKNOWN_ERROR);
  }

  // The fetcher is created only after the signals are blocked, so any threads it starts inherit
  // the blocked mask.
  segdl::Fetcher fetcher;
  fetcher.setThreadNum(command.threads);
  segdl::Options& options = fetcher.options();
  if (command.slices > 0) {
    options.slice_policy = segdl::FIXED_NUM;
    options.slice_policy_value = command.slices;
  }
  options.hash_type = command.hash_type;
  options.hash_value = command.hash_value;
  if (command.verbose) options.verbose_functor = [](const std::string& text) { fmt::print(stderr, "{}", text); };

  // Written by the speed callback and read by the progress callback without a lock.
  std::atomic<int64_t> speed{0};
  // Writing a byte to the pipe wakes the poll loop below when the download ends. EINTR retries the
  // write so the byte is not lost.
  const auto on_result = [write_end = done[1]](segdl::Result) {
    const char byte = 1;
    while (write(write_end, &byte, 1) < 0 && errno == EINTR) {
    }
  };
  const auto on_progress = [&speed](int64_t total, int64_t downloaded) {
    fmt::print("{} / {} bytes ({}), {} bytes/s\n", downloaded, total, Percent(total, downloaded), speed.load());
    std::fflush(stdout);
  };
  const auto on_speed = [&speed](int64_t bytes) { speed = bytes; };
  const std::shared_future<segdl::Result> future =
      fetcher.start(command.url, command.target, on_result, on_progress, on_speed);

  // Both the pipe and the signal descriptor are watched. Whichever becomes readable first ends the
  // wait.
  pollfd watched[2] = {{done[0], POLLIN, 0}, {signal_fd, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop signal is handled before the done check, so if both arrive together the fetcher is
    // still told to stop. The read drains the pending signal.
    if ((watched[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof(info)) > 0) fmt::print(stderr, "segdl: stopping\n");
      fetcher.stop();
      break;
    }
    // Any event on the read end counts as done, including a hang-up or error as well as data.
    if (watched[0].revents != 0) break;
  }
  // Waits for the final result, including after stop(), so the partial and index files are settled
  // before the process exits.
  const segdl::Result result = future.get();
  fmt::print("result: {} ({})\n", segdl::ResultText(result), static_cast<int>(result));
  // The pipe is closed only after the result is known, because on_result writes into done[1].
  close(done[0]);
  close(done[1]);
  close(signal_fd);
  // The result code becomes the exit code, with 0 meaning success.
  return static_cast<int>(result);
}
