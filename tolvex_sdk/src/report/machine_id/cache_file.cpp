/*
 * Reads and writes the INI content of the machine-id cache and holds its file descriptor.
 * CheckCacheContent compares the stored id and part digests with the present ones and decides
 * whether the id is kept, the file is rebuilt, or an older file is upgraded. CacheContent produces
 * the current format for the rewrite. A CacheFile opens or creates the file once, so the same
 * descriptor serves both the Read before the check and the Write after it.
 */
#include "tolvex_sdk/src/report/machine_id/cache_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/fs/locations.h"
#include "tolvex_sdk/src/report/utils/fd_io.h"
#include "tolvex_sdk/src/report/utils/ini_file.h"

namespace ZKMacID {
namespace {

constexpr char kSection[] = "Profile";
constexpr size_t kIdDigits = 32;

// The value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits as 16 bytes; false for anything else.
bool ParseId(std::string_view text, MachineIdBytes& id) {
  // The exact length also keeps text[2 * i + 1] in range for all 16 bytes.
  if (text.size() != kIdDigits) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // For example, "a5" gives 10 << 4 | 5 = 0xa5.
    id[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// How many of the three digests are non-empty, from 0 to 3.
int CountPresent(const std::string& a, const std::string& b, const std::string& c) {
  return static_cast<int>(!a.empty()) + static_cast<int>(!b.empty()) + static_cast<int>(!c.empty());
}

}  // namespace

CacheCheck CheckCacheContent(std::string_view content, const PartDigests& digests) {
  const Tolvex::IniFile ini(content);
  // A missing key reads as an empty string, the same as an absent part.
  const auto value = [&](const char* key) { return ini.Get(kSection, key).value_or(""); };
  const std::string id_text = value("config1");
  const std::string mac = value("config2");
  const std::string disk = value("config3");
  const std::string cpu = value("config4");
  // Only a format of 0 lets the upgrade branch below run.
  const int64_t format = Tolvex::LeadingInteger(value("config5"));

  CacheCheck check;
  // The processor digest must match, plus at least one of adapter or disk. For example, a changed
  // adapter with the same disk and processor still matches.
  const bool match = Tolvex::EqualNoCase(cpu, digests.cpu) && (Tolvex::EqualNoCase(mac, digests.mac) || Tolvex::EqualNoCase(disk, digests.disk));
  MachineIdBytes id{};
  // An unparsable id leaves both taken and upgrade false, so the caller makes a new id.
  if (!ParseId(id_text, id)) return check;

  const int have = CountPresent(digests.mac, digests.disk, digests.cpu);
  const int stored = CountPresent(mac, disk, cpu);
  // The upgrade is decided before the match is used. Example: an older file with adapter and
  // processor stored but disk empty (stored 2), and adapter and processor present now (have 2): 2
  // != 3 and 2 >= 2, so the file is upgraded.
  if (format == 0 && !digests.cpu.empty() && (mac.empty() || disk.empty()) && have != 3 && have >= stored) {
    check.upgrade = true;
    return check;
  }
  // Only counts are compared. For example, three parts present now against two stored refuses the
  // id even when the digests match.
  check.taken = match && have <= stored;
  if (check.taken) check.id = id;
  return check;
}

std::string MachineIdText(const MachineIdBytes& id) { return fmt::format("{:02x}", fmt::join(id, "")); }

std::string CacheContent(const MachineIdBytes& id, const PartDigests& digests) {
  // The format mark written is 1, not the 0 that the upgrade test looks for.
  return fmt::format("[Profile]\r\nconfig1={}\r\nconfig2={}\r\nconfig3={}\r\nconfig4={}\r\nconfig5=1\r\n",
                     MachineIdText(id), digests.mac, digests.disk, digests.cpu);
}

std::filesystem::path DefaultCacheFilePath() {
  const std::filesystem::path folder = platform::fs::AppDataDir() / "Corvane" / "tolvex";
  // An empty path leaves the CacheFile built from it closed.
  if (!platform::fs::CreateUserDirectories(folder)) return {};
  return folder / "GlobalMgr.db";
}

CacheFile::CacheFile(const std::filesystem::path& path) {
  if (path.empty()) return;
  // O_NOFOLLOW refuses a symbolic link at the final component, and O_CLOEXEC keeps the descriptor
  // from child programs.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  fd_ = open(path.c_str(), flags);
  // existed_ is true only when the first open succeeded.
  existed_ = fd_ >= 0;
  if (fd_ < 0 && errno == ENOENT) {
    // O_EXCL makes this open fail if another process created the file between the two opens. The
    // descriptor then stays -1 and the file is not used this time.
    fd_ = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd_ >= 0) platform::fs::GiveToDesktopUser(fd_);
  }
}

CacheFile::~CacheFile() {
  if (fd_ >= 0) close(fd_);
}

std::string CacheFile::Read() const { return Tolvex::ReadWholeFile(fd_); }

void CacheFile::Write(const std::string& content) const { Tolvex::ReplaceFileContent(fd_, content); }

}  // namespace ZKMacID
