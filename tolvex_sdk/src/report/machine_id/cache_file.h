#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The machine-id cache "GlobalMgr.db": an INI file that keeps the id with the digests of the
// hardware it was made from, so that the id survives a partial change of hardware.
//
//   [Profile]
//   config1=<id, 32 lower-case hex digits>
//   config2=<MD5 of the adapter address text, or nothing>
//   config3=<MD5 of the disk text, or nothing>
//   config4=<MD5 of the processor brand, or nothing>
//   config5=1                    (format mark; files without it count as older)
namespace ZKMacID {

using MachineIdBytes = std::array<uint8_t, 16>;

// The 16 bytes in order, two lower-case hex digits each (zero-filled).
std::string MachineIdText(const MachineIdBytes& id);

// The digests of the identity parts (32 lower-case hex digits each); empty for an absent part.
struct PartDigests {
  std::string mac;
  std::string disk;
  std::string cpu;
};

struct CacheCheck {
  bool taken = false;    // the file's id stays the machine id
  bool upgrade = false;  // an older file: the new id takes the processor brand in
  MachineIdBytes id{};   // the file's id, when taken
};

// What an existing file's content says for the present digests. The file's id is taken when
// it is 32 hex digits, "config4" equals the processor digest, "config2" the adapter digest or
// "config3" the disk digest (case ignored), and no part is present now that the file lacks. A
// file without the format mark whose "config2" or "config3" is empty, while the processor part
// and not all three parts are present and no fewer parts than the file holds, is upgraded.
CacheCheck CheckCacheContent(std::string_view content, const PartDigests& digests);

// The file's content for this id and these digests.
std::string CacheContent(const MachineIdBytes& id, const PartDigests& digests);

// <AppData>/Corvane/tolvex/GlobalMgr.db, its folders created; empty when they cannot be.
std::filesystem::path DefaultCacheFilePath();

// The open cache file, from the check to the rewrite.
class CacheFile {
 public:
  // Opens the file, or creates it when it is missing (a link in its place is refused).
  explicit CacheFile(const std::filesystem::path& path);
  ~CacheFile();
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  bool existed() const { return existed_; }  // it was there before

  std::string Read() const;
  // Replaces the whole content; a failure goes unnoticed.
  void Write(const std::string& content) const;

 private:
  int fd_ = -1;
  bool existed_ = false;
};

}  // namespace ZKMacID
