// One-way latency and throughput of the message bus channel (ipc::shm_channel) next to an AF_UNIX
// SOCK_SEQPACKET socket pair, between this process and a child that echoes or consumes what it is
// sent. Run without arguments; the named objects go to a fresh ZERIVIVO_ROOT under the temporary
// folder unless ZERIVIVO_ROOT is set.
//
//   zv_ipc_bench [ROUND_TRIPS [SMALL_MESSAGES [LARGE_MESSAGES]]]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/shm_channel.h"
#include "platform/process/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

// Timeout handed to every channel send and receive; a message that does not get through within it
// ends the run through Fail.
constexpr uint32_t kWaitMs = 10'000;
constexpr size_t kSmall = 32;
// One MiB, the size of each large message and of the socket side's receive buffer, so the largest
// message fits in a single recv.
constexpr size_t kLarge = size_t{1} << 20;
// Eight MiB is asked for as both socket buffer sizes. The FORCE options take effect only for a
// process with CAP_NET_ADMIN, and the setsockopt result is ignored, so the run goes on with
// whatever sizes the kernel keeps.
constexpr int kSocketBuffer = 8 << 20;

// The parent passes its counts to the child on the command line, because Serve must receive
// exactly as many messages as Measure sends or one side waits out kWaitMs.
struct Counts {
  int round_trips = 20'000;
  int small_messages = 200'000;
  int large_messages = 500;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The two ways of moving a message between the processes.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void Send(const char* data, size_t size) = 0;
  // Receives one message into `into` (resized to it).
  virtual void Receive(std::vector<char>& into) = 0;
};

// Two one-way channels, in_ receiving and out_ sending. The parent sends on "bench-forth" and
// receives on "bench-back", the child the other way round, so each name links one sender to one
// receiver.
class ChannelTransport : public Transport {
 public:
  ChannelTransport(const char* out, const char* in) {
    // The receiving end is connected before the sending one, so this side already listens by the
    // time it can send anything that draws an answer.
    if (!in_.connect(in, false, ipc::shm_channel::receiver)) Fail("cannot receive on the channel");
    if (!out_.connect(out, false, ipc::shm_channel::sender)) Fail("cannot send on the channel");
  }
  void Send(const char* data, size_t size) override {
    if (!out_.send(data, size, kWaitMs)) Fail("channel send failed");
  }
  void Receive(std::vector<char>& into) override {
    ipc::buffer message = in_.recv(kWaitMs);
    // An empty buffer is how recv reports a timeout; no message of this program is empty, so a
    // real one is never rejected here.
    if (message.empty()) Fail("channel receive timed out");
    into.assign(static_cast<const char*>(message.data()),
                static_cast<const char*>(message.data()) + message.size());
  }

 private:
  ipc::shm_channel in_;
  ipc::shm_channel out_;
};

class SocketTransport : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {
    for (int option : {SO_SNDBUFFORCE, SO_RCVBUFFORCE}) {
      setsockopt(fd_, SOL_SOCKET, option, &kSocketBuffer, sizeof kSocketBuffer);
    }
  }
  void Send(const char* data, size_t size) override {
    // A SOCK_SEQPACKET send moves the whole message or nothing, so any count other than size,
    // including -1, is a failure.
    if (send(fd_, data, size, 0) != static_cast<ssize_t>(size)) Fail("socket send failed");
  }
  void Receive(std::vector<char>& into) override {
    // Each recv returns exactly one message; 0 means the child closed its end and a negative count
    // an error, both fatal.
    const ssize_t n = recv(fd_, scratch_.data(), scratch_.size(), 0);
    if (n <= 0) Fail("socket receive failed");
    into.assign(scratch_.data(), scratch_.data() + n);
  }

 private:
  int fd_;
  std::vector<char> scratch_ = std::vector<char>(kLarge);
};

// The child's side of each measurement, in the parent's order.
void Serve(Transport& transport, const Counts& counts) {
  std::vector<char> message;
  for (int i = 0; i < counts.round_trips; ++i) {
    transport.Receive(message);
    transport.Send(message.data(), message.size());
  }
  // Consumes every small message before answering "done", so the parent's throughput clock stops
  // only once all of them have arrived here.
  for (int i = 0; i < counts.small_messages; ++i) transport.Receive(message);
  transport.Send("done", 4);
  for (int i = 0; i < counts.large_messages; ++i) transport.Receive(message);
  transport.Send("done", 4);
}

struct Figures {
  double median_us = 0;
  double p99_us = 0;
  double messages_per_second = 0;
  double megabytes_per_second = 0;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Figures Measure(Transport& transport, const Counts& counts) {
  Figures figures;
  const std::vector<char> small(kSmall, 's');
  const std::vector<char> large(kLarge, 'l');
  std::vector<char> back;

  // One-way time is half the measured round trip, in microseconds: a 30 us echo counts as 15 us.
  std::vector<double> one_way;
  for (int i = 0; i < counts.round_trips; ++i) {
    const Clock::time_point start = Clock::now();
    transport.Send(small.data(), small.size());
    transport.Receive(back);
    one_way.push_back(Seconds(Clock::now() - start) * 1e6 / 2);
  }
  std::sort(one_way.begin(), one_way.end());
  // ParseCounts rejects counts that are not positive, so the vector is never empty; with 20,000
  // samples the median is element 10,000 and the p99 element 19,800.
  figures.median_us = one_way[one_way.size() / 2];
  figures.p99_us = one_way[one_way.size() * 99 / 100];

  Clock::time_point start = Clock::now();
  for (int i = 0; i < counts.small_messages; ++i) transport.Send(small.data(), small.size());
  // The child sends "done" only after receiving every small message, so this is the rate of
  // messages delivered: 200,000 in 0.5 s gives 400,000 per second.
  transport.Receive(back);
  figures.messages_per_second = counts.small_messages / Seconds(Clock::now() - start);

  start = Clock::now();
  for (int i = 0; i < counts.large_messages; ++i) transport.Send(large.data(), large.size());
  transport.Receive(back);
  // Megabytes are decimal: each 1 MiB message is 1.048576 MB, so 500 messages in 2 s give about
  // 262 MB/s.
  figures.megabytes_per_second =
      counts.large_messages * (kLarge / 1e6) / Seconds(Clock::now() - start);
  return figures;
}

Counts ParseCounts(int argc, char** argv, int first) {
  Counts counts;
  // Positional arguments fill these fields in order from argv[first]; missing ones keep the
  // defaults and any beyond the third are ignored.
  int* fields[] = {&counts.round_trips, &counts.small_messages, &counts.large_messages};
  for (int i = first; i < argc && i - first < 3; ++i) {
    // atoi yields 0 for text that is not a number, so such an argument is rejected along with zero
    // and negatives.
    const int value = std::atoi(argv[i]);
    if (value <= 0) Fail(fmt::format("not a positive count: {}", argv[i]));
    *fields[i - first] = value;
  }
  return counts;
}

// The inner block destroys the channel before the socket phase, as the parent does with
// channel.reset().
int Child(const Counts& counts) {
  {
    // The parent listens already; once it has this message, so does this side.
    ChannelTransport channel("bench-back", "bench-forth");
    channel.Send("ready", 5);
    Serve(channel, counts);
  }
  SocketTransport socket(STDIN_FILENO);
  Serve(socket, counts);
  return 0;
}

int Parent(const Counts& counts, FILE* out) {
  int sockets[2];
  // SOCK_CLOEXEC keeps both ends from passing to the child through exec; only sockets[1] is handed
  // over, as its standard input.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) Fail("socketpair");
  // Connected before the child starts, so the parent's receiver on "bench-back" exists when the
  // child sends "ready".
  auto channel = std::make_unique<ChannelTransport>("bench-forth", "bench-back");
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  platform::process::StartOptions options;
  options.stdin_fd = sockets[1];
  options.stdout_fd = quiet;
  platform::process::StartResult started = platform::process::Start(
      "/proc/self/exe",
      {"--serve", std::to_string(counts.round_trips), std::to_string(counts.small_messages),
       std::to_string(counts.large_messages)},
      options);
  close(sockets[1]);
  if (!started.child.valid()) Fail("cannot start the child");

  std::vector<char> ready;
  // Timing starts only after "ready", so the child's start-up is not measured.
  channel->Receive(ready);
  const Figures channel_figures = Measure(*channel, counts);
  channel.reset();
  SocketTransport socket(sockets[0]);
  const Figures socket_figures = Measure(socket, counts);
  if (started.child.Wait() != 0) Fail("the child failed");

  fmt::print(out, "{} round trips, {} messages of {} bytes, {} messages of {} bytes\n",
             counts.round_trips, counts.small_messages, kSmall, counts.large_messages, kLarge);
  fmt::print(out, "{:<36}{:>16}{:>26}\n", "", "ipc::shm_channel", "AF_UNIX SOCK_SEQPACKET");
  fmt::print(out, "{:<36}{:>13.2f} us{:>23.2f} us\n", "one-way latency, 32 B, median",
             channel_figures.median_us, socket_figures.median_us);
  fmt::print(out, "{:<36}{:>13.2f} us{:>23.2f} us\n", "one-way latency, 32 B, p99",
             channel_figures.p99_us, socket_figures.p99_us);
  fmt::print(out, "{:<36}{:>16.0f}{:>26.0f}\n", "32-byte messages per second",
             channel_figures.messages_per_second, socket_figures.messages_per_second);
  fmt::print(out, "{:<36}{:>11.0f} MB/s{:>21.0f} MB/s\n", "1 MiB messages",
             channel_figures.megabytes_per_second, socket_figures.megabytes_per_second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "--serve") return Child(ParseCounts(argc, argv, 2));
    std::string root;
    // root stays empty when ZERIVIVO_ROOT was already set, so only a folder made by this run is
    // removed at the end.
    if (std::getenv("ZERIVIVO_ROOT") == nullptr) {
      root = (std::filesystem::temp_directory_path() / "zv-bench-XXXXXX").string();
      if (mkdtemp(root.data()) == nullptr) Fail("mkdtemp");
      setenv("ZERIVIVO_ROOT", root.c_str(), 1);
    }
    // The channel layer prints notices on standard output; the figures go to the original one.
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    const int quiet = open("/dev/null", O_WRONLY);
    // Standard output now points at /dev/null; only out, a duplicate of the original, reaches
    // where the program's output was first directed.
    if (out == nullptr || quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0) Fail("stdout");
    const int result = Parent(ParseCounts(argc, argv, 1), out);
    std::fclose(out);
    if (!root.empty()) std::filesystem::remove_all(root);
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zv_ipc_bench: %s\n", e.what());
    return 1;
  }
}
