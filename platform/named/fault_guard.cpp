#include "platform/named/fault_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace platform::named {
namespace {

// Mappings of named objects, read by the signal handler without a lock: a slot is claimed by
// moving its base from 0 to kClaiming, filled, and published by storing the base; it is given
// back by clearing the base.
struct Watched {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> size{0};
  std::atomic<bool> faulted{false};
};
// A bus connection maps 14 objects; a process has a few dozen connections at most.
constexpr size_t kMaxWatched = 4096;
Watched g_watched[kMaxWatched];
constexpr uintptr_t kClaiming = 1;

struct sigaction g_previous {};

Watched* Find(uintptr_t address) {
  for (Watched& entry : g_watched) {
    const uintptr_t base = entry.base.load(std::memory_order_acquire);
    if (base > kClaiming && address >= base && address - base < entry.size.load(std::memory_order_relaxed)) {
      return &entry;
    }
  }
  return nullptr;
}

// Hands a fault that is not ours to whoever handled SIGBUS before us.
void Chain(int signal, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_IGN) return;  // the fault repeats; as the system would do
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != nullptr) {
    g_previous.sa_handler(signal);
    return;
  }
  // Default action: restore it and return, so the faulting access repeats and ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  Watched* entry = Find(reinterpret_cast<uintptr_t>(info->si_addr));
  if (entry == nullptr) {
    Chain(signal, info, context);
    return;
  }
  // The lost pages are replaced by private zero pages, so that nothing that still touches the
  // mapping faults again: the clean-up handlers that the jump runs (a semaphore wait's), glibc's
  // robust-mutex list, which may link through a mutex in it, and any unguarded access.
  void* base = reinterpret_cast<void*>(entry->base.load(std::memory_order_acquire));
  mmap(base, entry->size.load(std::memory_order_relaxed), PROT_READ | PROT_WRITE,
       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  entry->faulted.store(true, std::memory_order_release);
  if (detail::RecoveryPoint* point = detail::CurrentRecoveryPoint()) siglongjmp(point->jump, 1);
  // Not under a recovery point: the access is repeated on the zero pages.
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    // SA_NODEFER: the jump leaves the handler, and SIGBUS must not stay blocked afterwards.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &g_previous) != 0) {
      std::perror("named objects: cannot install the SIGBUS handler");
    }
  });
}

}  // namespace

namespace detail {

RecoveryPoint*& CurrentRecoveryPoint() {
  // initial-exec: the handler reads it, and must not make the thread allocate its TLS block.
  static thread_local RecoveryPoint* point __attribute__((tls_model("initial-exec"))) = nullptr;
  return point;
}

void WatchMapping(const void* base, size_t size) {
  InstallHandler();
  for (Watched& entry : g_watched) {
    uintptr_t free = 0;
    if (!entry.base.compare_exchange_strong(free, kClaiming, std::memory_order_acquire)) continue;
    entry.size.store(size, std::memory_order_relaxed);
    entry.faulted.store(false, std::memory_order_relaxed);
    entry.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return;
  }
  std::fprintf(stderr, "named objects: more than %zu mappings; a shrunk object may end the process\n",
               kMaxWatched);
}

void UnwatchMapping(const void* base) {
  for (Watched& entry : g_watched) {
    if (entry.base.load(std::memory_order_acquire) == reinterpret_cast<uintptr_t>(base)) {
      entry.base.store(0, std::memory_order_release);
      return;
    }
  }
}

}  // namespace detail

bool MappingFaulted(const void* base) {
  for (const Watched& entry : g_watched) {
    if (entry.base.load(std::memory_order_acquire) == reinterpret_cast<uintptr_t>(base)) {
      return entry.faulted.load(std::memory_order_acquire);
    }
  }
  return false;
}

}  // namespace platform::named
