/*
 * Computes the 16-byte machine id from the adapter address, the disk identity and the processor
 * brand, reusing the cached id when the cache check takes it. Generate reads all three parts and
 * digests each for the check. It hashes the raw texts only when the cache is closed, new, refused
 * or marked for upgrade, and then rewrites the cache with that id and the present digests.
 */
#include "tolvex_sdk/src/report/machine_id/generator.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "tolvex_sdk/src/report/machine_id/disk_id.h"
#include "tolvex_sdk/src/report/machine_id/net_adapters.h"
#include "utils/cpu_info.h"
#include "utils/md5.h"

namespace ZKMacID {
namespace {

// A failing MD5Final leaves the id all zero.
MachineIdBytes Md5(const std::string& text) {
  MachineIdBytes digest{};
  utils::MD5Context context;
  utils::MD5Init(context);
  utils::MD5Update(context, text.data(), static_cast<uint32_t>(text.size()));
  if (!utils::MD5Final(digest.data(), context)) digest = MachineIdBytes{};
  return digest;
}

// 32 lower-case hex digits, the digest form the cache file stores.
std::string Md5Hex(const std::string& text) { return MachineIdText(Md5(text)); }

}  // namespace

IdSources IdSources::System() {
  return {platform::sysinfo::CurrentMachine(), platform::sysinfo::Cpuid, DefaultCacheFilePath()};
}

CSeqIDGenerator::CSeqIDGenerator(IdSources sources) : sources_(std::move(sources)) {}

bool CSeqIDGenerator::Generate(MachineIdBytes& id) const {
  const MacAddress address = GetMacAddress(*sources_.machine);
  // The address as 12 hex digits without separators. For example, the placeholder address gives
  // "1a2b3c4d5e6f".
  const std::string mac_text = fmt::format("{:02x}", fmt::join(address, ""));
  const std::optional<DiskId> disk = ReadDiskId(*sources_.machine);
  int vendor = 0;
  std::string cpu_text;
  utils::GetCpuInfo(sources_.cpuid, &vendor, &cpu_text);

  // A missing disk or an empty brand gives an empty digest, which marks an absent part in the
  // cache.
  const PartDigests digests{Md5Hex(mac_text), disk ? Md5Hex(disk->Text()) : "", cpu_text.empty() ? "" : Md5Hex(cpu_text)};
  const CacheFile cache(sources_.cache_file);
  bool upgrade = false;
  // A file that was just created is never checked, only written.
  if (cache.is_open() && cache.existed()) {
    const CacheCheck check = CheckCacheContent(cache.Read(), digests);
    if (check.taken) {
      id = check.id;
      return true;
    }
    upgrade = check.upgrade;
  }

  std::string text = mac_text;
  if (disk) text += disk->Text();
  // The brand goes into the hash only on upgrade. Without a cache, only the address and disk texts
  // are hashed.
  if (upgrade) text += cpu_text;
  id = Md5(text);
  // A closed cache skips the write, so the id is made anew on each call.
  if (cache.is_open()) cache.Write(CacheContent(id, digests));
  return true;
}

}  // namespace ZKMacID
