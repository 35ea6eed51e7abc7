#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>

// The process-wide crash logger: for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT it writes one
// log line, "Crash!!!, exception code: <signal>, exception address: <si_addr>", with a single
// write(2) to the log file, then hands the signal to the disposition that was there before (a
// sanitizer's, or the default one), so the process still dies by it. The handler allocates
// nothing and takes no lock; it runs on the thread's alternate signal stack when one is set
// (utils::AltSignalStack), so a stack overflow is logged too.

// Registers the handler; the dispositions it replaces are kept for the hand-over. Once per
// process (later calls change nothing).
void InstallCrashHandler();

// The handler itself.
void ExceptionHandler(int signal, siginfo_t* info, void* context);

// Formats the crash line, ending with a line break, into `buffer` without allocating:
// "[MM-DD hh:mm:ss.mmm] [<thread>.<process>][ExceptionHandler]: Crash!!!, exception code: <n>,
// exception address: 0x<hex>", the time `now` shifted by `utc_offset` seconds. Returns the
// length written (cut at `size`).
size_t FormatCrashLine(char* buffer, size_t size, int signal, const void* address, timespec now, long utc_offset,
                       uint32_t thread_id, uint32_t process_id);
