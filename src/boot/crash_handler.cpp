#include "src/boot/crash_handler.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "utils/logger.h"

namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The dispositions replaced, by signal number; written once before the handler is installed.
struct sigaction g_previous[NSIG];
std::atomic<bool> g_installed{false};
// The process is dying once a line was written: a signal that the disposition handed over to
// raises in turn (a sanitizer's abort after its report) is not logged again.
std::atomic<bool> g_logged{false};

// Appends to a fixed buffer; what does not fit is dropped.
class LineWriter {
 public:
  LineWriter(char* buffer, size_t size) : buffer_(buffer), size_(size) {}

  void Text(const char* text) {
    while (*text != '\0') Char(*text++);
  }
  void Char(char c) {
    if (length_ < size_) buffer_[length_++] = c;
  }
  // `value` in decimal, at least `width` digits.
  void Decimal(uint64_t value, int width = 1) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i) Char('0');
    while (count > 0) Char(digits[--count]);
  }
  void Hex(uintptr_t value) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value != 0);
    while (count > 0) Char(digits[--count]);
  }
  size_t length() const { return length_; }

 private:
  char* buffer_;
  size_t size_;
  size_t length_ = 0;
};

// Month and day of the day `days` after 1970-01-01 (proleptic Gregorian calendar).
void MonthDay(int64_t days, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
}

void WriteOnce(int fd, const char* text, size_t length) {
  ssize_t written;
  do {
    written = ::write(fd, text, length);
  } while (written < 0 && errno == EINTR);
}

}  // namespace

size_t FormatCrashLine(char* buffer, size_t size, int signal, const void* address, timespec now, long utc_offset,
                       uint32_t thread_id, uint32_t process_id) {
  const int64_t local = static_cast<int64_t>(now.tv_sec) + utc_offset;
  const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const int64_t seconds_of_day = local - days * 86400;
  unsigned month = 0;
  unsigned day = 0;
  MonthDay(days, month, day);

  LineWriter line(buffer, size);
  line.Char('[');
  line.Decimal(month, 2);
  line.Char('-');
  line.Decimal(day, 2);
  line.Char(' ');
  line.Decimal(static_cast<uint64_t>(seconds_of_day / 3600), 2);
  line.Char(':');
  line.Decimal(static_cast<uint64_t>(seconds_of_day / 60 % 60), 2);
  line.Char(':');
  line.Decimal(static_cast<uint64_t>(seconds_of_day % 60), 2);
  line.Char('.');
  line.Decimal(static_cast<uint64_t>(now.tv_nsec / 1000000), 3);
  line.Text("] [");
  line.Decimal(thread_id);
  line.Char('.');
  line.Decimal(process_id);
  line.Text("][ExceptionHandler]: Crash!!!, exception code: ");
  line.Decimal(static_cast<uint64_t>(signal));
  line.Text(", exception address: 0x");
  line.Hex(reinterpret_cast<uintptr_t>(address));
  line.Char('\n');
  return line.length();
}

void ExceptionHandler(int signal, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  const int fd = Logger::Instance().descriptor();
  if (fd >= 0 && !g_logged.exchange(true)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char text[256];
    const size_t length =
        FormatCrashLine(text, sizeof text, signal, info != nullptr ? info->si_addr : nullptr, now, LastLogUtcOffset(),
                        static_cast<uint32_t>(::syscall(SYS_gettid)), static_cast<uint32_t>(::getpid()));
    WriteOnce(fd, text, length);
  }

  // Back to the disposition from before, then the signal once more: a fault raised by an
  // instruction comes again when the handler returns; one that was sent (abort, kill) is sent
  // again and stays pending until then.
  struct sigaction previous = g_previous[signal];
  if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  ::sigaction(signal, &previous, nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
  errno = saved_errno;
}

void InstallCrashHandler() {
  if (g_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = &ExceptionHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) {
    if (::sigaction(signal, nullptr, &g_previous[signal]) != 0) continue;
    ::sigaction(signal, &action, nullptr);
  }
}
