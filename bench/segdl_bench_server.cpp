// segdl_bench_server: serves one file over HTTP on 127.0.0.1 for the downloader benchmark, with
// byte ranges, keep-alive and an optional cap on each request's rate (as a per-connection limit
// of a web server does).
//
//   segdl_bench_server <file> <bytes per second per request, 0: no cap>
//
// Prints "<port>\n" once it listens and serves "/file" until its standard input closes.
#include <fcntl.h>
#include <httplib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunkBytes = 256 * 1024;

// Paces one answer: a chunk goes out once the capped rate allows all bytes up to its end, so
// that no answer is ever faster than the cap.
struct Pacer {
  int64_t rate;
  Clock::time_point start = Clock::now();
  int64_t sent = 0;

  void WaitFor(size_t bytes) {
    if (rate <= 0) return;
    sent += static_cast<int64_t>(bytes);
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              static_cast<double>(sent) / static_cast<double>(rate))));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A peer that closed its connection costs a write an EPIPE, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  int64_t rate = 0;
  if (argc != 3 || std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), rate).ec != std::errc()) {
    std::fprintf(stderr, "usage: segdl_bench_server <file> <bytes per second per request, 0: no cap>\n");
    return 64;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) {
    std::fprintf(stderr, "segdl_bench_server: cannot read %s\n", argv[1]);
    return 1;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  const char* data = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (data == MAP_FAILED) {
    std::fprintf(stderr, "segdl_bench_server: cannot map %s\n", argv[1]);
    return 1;
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.Get("/file", [&](const httplib::Request&, httplib::Response& response) {
    auto pacer = std::make_shared<Pacer>(Pacer{rate});
    response.set_header("Accept-Ranges", "bytes");
    // The library answers a Range request with 206 and its part of the content.
    response.set_content_provider(size, "application/octet-stream",
                                  [data, pacer](size_t offset, size_t length, httplib::DataSink& sink) {
                                    const size_t bytes = std::min(length, kChunkBytes);
                                    pacer->WaitFor(bytes);
                                    return sink.write(data + offset, bytes);
                                  });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "segdl_bench_server: cannot listen\n");
    return 1;
  }
  std::thread listener([&] { server.listen_after_bind(); });
  std::printf("%d\n", port);
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  server.stop();
  listener.join();
  return 0;
}
