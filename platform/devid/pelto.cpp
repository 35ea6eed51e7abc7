// libpelto.so: the device-id library (see pelto.h for what it answers).
#include "platform/devid/pelto.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/fs/locations.h"

#ifdef ZV_PELTO_TEST_MODULE
#include <atomic>
#include <cstdlib>
#endif

namespace fs = std::filesystem;

namespace {

constexpr size_t kAppKeyLength = 16;
constexpr size_t kMachineIdLength = 32;
constexpr char kMachineIdFile[] = "/etc/machine-id";
// Machine-wide and writable by root only, like the machine hive beside it.
constexpr char kOwnIdFile[] = "/var/lib/zerivivo/pelto-device-id";

std::mutex g_mutex;
std::set<std::string> g_initialised_keys;  // guarded by g_mutex

bool ValidAppKey(const char* key) {
  if (key == nullptr) return false;
  const std::string_view text(key, strnlen(key, kAppKeyLength + 1));
  return text.size() == kAppKeyLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool Initialised(const std::string& key) {
  std::lock_guard lock(g_mutex);
  return g_initialised_keys.count(key) != 0;
}

std::string Hex(const unsigned char* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

// The first line of `file` when it is a machine id: 32 lower-case hexadecimal characters.
// ("uninitialized", which systemd writes during the first boot, is not one.)
std::optional<std::string> ReadMachineIdFile(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line) || line.size() != kMachineIdLength) return std::nullopt;
  const bool hex = std::all_of(line.begin(), line.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!hex) return std::nullopt;
  return line;
}

// The library's own random machine id, made once and kept. Processes that make it at the same
// moment agree: each writes a candidate to a private temporary file and links it to the fixed
// name; whoever loses the race reads the winner's. A damaged file is replaced.
std::optional<std::string> OwnMachineId() {
  const fs::path file = platform::fs::UnderRoot(kOwnIdFile);
  if (std::optional<std::string> id = ReadMachineIdFile(file)) return id;

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  unsigned char raw[kMachineIdLength / 2];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::nullopt;
  const std::string id = Hex(raw, sizeof raw);

  std::string temp = (file.parent_path() / ".pelto-device-id.XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::nullopt;
  const std::string line = id + "\n";
  const bool written = ::fchmod(fd, 0644) == 0 &&
                       ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);

  std::optional<std::string> result;
  bool renamed = false;
  if (written) {
    if (::link(temp.c_str(), file.c_str()) == 0) {
      result = id;
    } else if (errno == EEXIST) {
      result = ReadMachineIdFile(file);
      if (!result && ::rename(temp.c_str(), file.c_str()) == 0) {
        renamed = true;
        result = id;
      }
    }
  }
  if (!renamed) ::unlink(temp.c_str());
  return result;
}

std::optional<std::string> MachineId() {
  if (std::optional<std::string> id = ReadMachineIdFile(platform::fs::UnderRoot(kMachineIdFile))) return id;
  return OwnMachineId();
}

std::string DeriveId(const std::string& machine_id, const std::string& app_key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), machine_id.data(), static_cast<int>(machine_id.size()),
           reinterpret_cast<const unsigned char*>(app_key.data()), app_key.size(), mac, &size) == nullptr) {
    return {};
  }
  return Hex(mac, size);
}

#ifdef ZV_PELTO_TEST_MODULE
// Test module only: every load and call is appended as a line to the file named by
// ZV_PELTO_CALL_LOG, and the first ZV_PELTO_A1_FAILURES calls of "a1" are refused.
void RecordCall(const char* call) {
  const char* log = std::getenv("ZV_PELTO_CALL_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::string(call) + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(fd, line.data(), line.size());
  ::close(fd);
}

bool RefuseThisInit() {
  static std::atomic<long> remaining = [] {
    const char* count = std::getenv("ZV_PELTO_A1_FAILURES");
    return count == nullptr ? 0L : std::strtol(count, nullptr, 10);
  }();
  return remaining.fetch_sub(1) > 0;
}

[[gnu::constructor]] void RecordLoad() { RecordCall("load"); }
#endif

}  // namespace

extern "C" {

int a1(const char* app_key, int /*reserved*/, const char* /*reserved_text*/, const char* /*params*/,
       const char* /*reserved_text2*/, bool /*reserved_flag*/) {
#ifdef ZV_PELTO_TEST_MODULE
  RecordCall("a1");
  if (RefuseThisInit()) return -1;
#endif
  if (!ValidAppKey(app_key)) return kPeltoBadArgument;
  std::lock_guard lock(g_mutex);
  g_initialised_keys.insert(app_key);
  return kPeltoOk;
}

int b(const char* app_key, char* out, int size) {
#ifdef ZV_PELTO_TEST_MODULE
  RecordCall("b");
#endif
  if (!ValidAppKey(app_key) || out == nullptr) return kPeltoBadArgument;
  if (!Initialised(app_key)) return kPeltoNotInitialised;
  const std::optional<std::string> machine_id = MachineId();
  if (!machine_id) return kPeltoNoId;
  const std::string id = DeriveId(*machine_id, app_key);
  if (id.empty()) return kPeltoNoId;
  if (size < 0 || static_cast<size_t>(size) <= id.size()) return kPeltoBufferTooSmall;
  std::memcpy(out, id.c_str(), id.size() + 1);
  return kPeltoOk;
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&a1), PeltoInitFn>);
static_assert(std::is_same_v<decltype(&b), PeltoDeviceIdFn>);
