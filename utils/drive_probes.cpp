/*
 * Answers questions about a drive letter by looking its volume up afresh in the platform drive
 * table on each call. For writability it creates, writes and deletes a probe file in the volume's
 * root. IsNtfsOrRefs matches the file-system name against a fixed list, and FindLargestLocalDrive
 * walks every volume, keeping the qualifying one with the most free bytes.
 */
#include "utils/drive_probes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "platform/sysinfo/drives.h"
#include "platform/sysinfo/machine.h"
#include "utils/guid.h"
#include "utils/text.h"

namespace utils {
namespace {

// 56 characters and their NUL in UTF-16LE: 114 bytes.
constexpr std::u16string_view kProbeText = u"Zerivivo by Corvane checked that this drive is writable.";
static_assert(kProbeText.size() == 56);

// Encodes each UTF-16 unit little-endian, low byte first (u'Z' gives 0x5A then 0x00); a
// string_view carries no terminator, so the two NUL bytes are appended by hand.
std::string ProbeBytes() {
  std::string bytes;
  for (char16_t c : kProbeText) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  bytes.append(2, '\0');
  return bytes;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII A to Z are folded; any other character, accented capitals included, must match
    // exactly.
    const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsUsbDrive(wchar_t letter) {
  const std::optional<platform::sysinfo::Volume> volume = platform::sysinfo::FindVolume(letter);
  return volume && volume->usb;
}

bool IsDriveWritable(wchar_t letter) {
  const std::optional<platform::sysinfo::Volume> volume = platform::sysinfo::FindVolume(letter);
  if (!volume || volume->read_only) return false;
  struct stat root {};
  if (stat(volume->root.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return false;

  const std::filesystem::path probe = volume->root / ("zerivivo_temp-" + NewGuidString() + ".txt");
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string bytes = ProbeBytes();
  // A short or failed write counts as not writable.
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  // The probe is removed whether or not the write succeeded; a failed unlink does not change the
  // answer.
  unlink(probe.c_str());
  return written;
}

std::optional<std::wstring> GetFileSystemName(wchar_t letter) {
  const std::optional<platform::sysinfo::Volume> volume = platform::sysinfo::FindVolume(letter);
  if (!volume || volume->file_system.empty()) return std::nullopt;
  return Utf8ToWide(volume->file_system);
}

bool IsNtfsOrRefs(wchar_t letter) {
  if (letter < L'A' || letter > L'Z') return false;
  const std::optional<std::wstring> name = GetFileSystemName(letter);
  if (!name) return false;
  for (const wchar_t* accepted : {L"ext4", L"xfs", L"btrfs"}) {
    if (EqualsNoCase(*name, accepted)) return true;
  }
  return false;
}

DriveFreeSpace FindLargestLocalDrive() {
  DriveFreeSpace best;
  const std::shared_ptr<const platform::sysinfo::Machine> machine = platform::sysinfo::CurrentMachine();
  for (const platform::sysinfo::Volume& volume : platform::sysinfo::Volumes()) {
    const wchar_t letter = volume.letter;
    // The table checks run first, so the write probe only touches volumes that already qualify on
    // everything else.
    if (letter < L'C' || volume.removable || !IsNtfsOrRefs(letter) || IsUsbDrive(letter) || !IsDriveWritable(letter)) {
      continue;
    }
    const std::optional<uint64_t> free_bytes = machine->free_bytes(volume.root);
    // With >=, a later volume with equal free bytes replaces an earlier one: C and D both at 10
    // GiB give D. Because best starts at 0 bytes, a qualifying volume with nothing free still
    // replaces the default.
    if (free_bytes && *free_bytes >= best.free_bytes) best = {*free_bytes, letter};
  }
  return best;
}

}  // namespace utils
