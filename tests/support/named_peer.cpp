// A peer process for multi-process tests of the named-object layer (platform/named). It reads one
// command per line from standard input, answers each with one line on standard output, and so
// holds its objects for as long as the test lets it (until the next command, "exit" or the end of
// its input). Commands:
//   region-create NAME SIZE | region-open NAME SIZE   -> created | opened | error <code>
//   region-add OFFSET VALUE     -> the 32-bit value before the atomic addition
//   region-read OFFSET          -> the 32-bit value
//   region-write OFFSET VALUE   -> ok
//   mutex-create NAME owned|free | mutex-open NAME     -> created | opened | error <code>
//   mutex-wait MS|inf           -> signalled | abandoned | timeout | failed
//   mutex-release               -> ok | failed
//   increment TIMES             -> done: TIMES times, under the mutex, reads the region's first
//                                  32-bit value and writes it back plus one (two separate steps)
//   sem-create NAME INITIAL MAX | sem-open NAME         -> created | opened | error <code>
//   sem-wait MS|inf             -> signalled | timeout | failed
//   sem-release COUNT           -> the count before, or failed
//   close                       -> ok (drops every object held)
//   keep                        -> ok: moves every object held into storage that is never
//                                  destroyed, as a process-lifetime singleton keeps its objects;
//                                  only the process's end lets go of them
//   sweep                       -> examined E opened N removed M: runs the sweep of stale
//                                  objects now (stale_objects.h) and tells what it did
//   release-held                -> ok: releases every object held (held_objects.h), as the
//                                  process's normal end would
//   exit                        -> ends the process
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/named/held_objects.h"
#include "platform/named/mutex.h"
#include "platform/named/region.h"
#include "platform/named/semaphore.h"
#include "platform/named/stale_objects.h"

namespace named = platform::named;

namespace {

struct Held {
  std::optional<named::Region> region;
  std::optional<named::Mutex> mutex;
  std::optional<named::Semaphore> semaphore;
};

std::chrono::milliseconds ParseTimeout(const std::string& text) {
  if (text == "inf") return named::kInfinite;
  return std::chrono::milliseconds(std::stoll(text));
}

template <typename T>
std::string Keep(named::Opened<T> opened, std::optional<T>& slot) {
  if (!opened) return fmt::format("error {}", named::ToString(opened.error.code));
  slot = std::move(opened.object);
  return opened.already_existed ? "opened" : "created";
}

std::atomic_ref<uint32_t> Word(const named::Region& region, size_t offset) {
  if (offset % sizeof(uint32_t) != 0 || offset + sizeof(uint32_t) > region.size()) {
    throw std::out_of_range("offset");
  }
  return std::atomic_ref<uint32_t>(
      *reinterpret_cast<uint32_t*>(static_cast<char*>(region.data()) + offset));
}

std::string Run(const std::string& line, Held& held) {
  std::istringstream in(line);
  std::string command, a, b, c;
  in >> command >> a >> b >> c;
  if (command == "region-create")
    return Keep(named::Region::Create(a, std::stoull(b)), held.region);
  if (command == "region-open") return Keep(named::Region::Open(a, std::stoull(b)), held.region);
  if (command == "region-add")
    return std::to_string(Word(held.region.value(), std::stoull(a)).fetch_add(std::stoul(b)));
  if (command == "region-read")
    return std::to_string(Word(held.region.value(), std::stoull(a)).load());
  if (command == "region-write") {
    Word(held.region.value(), std::stoull(a)).store(std::stoul(b));
    return "ok";
  }
  if (command == "mutex-create") return Keep(named::Mutex::Create(a, b == "owned"), held.mutex);
  if (command == "mutex-open") return Keep(named::Mutex::Open(a), held.mutex);
  if (command == "mutex-wait")
    return std::string(named::ToString(held.mutex.value().Wait(ParseTimeout(a))));
  if (command == "mutex-release") return held.mutex.value().Release() ? "ok" : "failed";
  if (command == "increment") {
    std::atomic_ref<uint32_t> word = Word(held.region.value(), 0);
    for (unsigned long i = 0, times = std::stoul(a); i < times; ++i) {
      if (held.mutex.value().Wait() != named::WaitResult::kSignalled) return "failed";
      word.store(word.load() + 1);
      if (!held.mutex->Release()) return "failed";
    }
    return "done";
  }
  if (command == "sem-create")
    return Keep(named::Semaphore::Create(a, std::stoi(b), std::stoi(c)), held.semaphore);
  if (command == "sem-open") return Keep(named::Semaphore::Open(a), held.semaphore);
  if (command == "sem-wait")
    return std::string(named::ToString(held.semaphore.value().Wait(ParseTimeout(a))));
  if (command == "sem-release") {
    std::optional<int32_t> previous = held.semaphore.value().Release(std::stoi(a));
    return previous ? std::to_string(*previous) : "failed";
  }
  if (command == "close") {
    held = Held{};
    return "ok";
  }
  if (command == "keep") {
    static auto* const kept = new std::vector<Held>;
    kept->push_back(std::move(held));
    held = Held{};
    return "ok";
  }
  if (command == "sweep") {
    const named::SweepCounts counts = named::SweepStaleObjects();
    return fmt::format("examined {} opened {} removed {}", counts.examined, counts.opened,
                       counts.removed);
  }
  if (command == "release-held") {
    named::ReleaseHeldObjects();
    return "ok";
  }
  return "bad-command";
}

}  // namespace

int main() {
  Held held;
  std::string line;
  while (std::getline(std::cin, line) && line != "exit") {
    std::string answer;
    try {
      answer = Run(line, held);
    } catch (const std::exception& e) {
      answer = fmt::format("bad-command {}", e.what());
    }
    fmt::print("{}\n", answer);
    std::fflush(stdout);
  }
  return 0;
}
