#pragma once

#include <filesystem>
#include <memory>

#include "platform/sysinfo/cpuid.h"
#include "platform/sysinfo/machine.h"
#include "tolvex_sdk/src/report/machine_id/cache_file.h"

// The machine id: 16 bytes derived from the network adapter's address, the first disk's
// identity and the processor's brand, kept in the cache file so that it survives a partial
// change of hardware.
namespace ZKMacID {

// Where a generation reads the machine and keeps its cache.
struct IdSources {
  std::shared_ptr<const platform::sysinfo::Machine> machine;  // adapters and disks
  platform::sysinfo::CpuidFn cpuid;                           // processor brand
  std::filesystem::path cache_file;                           // empty: nothing is cached

  // The running system and DefaultCacheFilePath().
  static IdSources System();
};

class CSeqIDGenerator {
 public:
  explicit CSeqIDGenerator(IdSources sources = IdSources::System());
  virtual ~CSeqIDGenerator() = default;

  // Writes the machine id into `id`: the cache file's id when its check takes it; otherwise
  // the MD5 of the adapter address text, the disk text (when a disk answered) and, for an
  // upgraded cache file, the processor brand; the cache file is then rewritten with it.
  // Always true: every part has a fallback.
  bool Generate(MachineIdBytes& id) const;

 private:
  IdSources sources_;
};

}  // namespace ZKMacID
