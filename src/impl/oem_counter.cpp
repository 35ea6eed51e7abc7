/*
 * Keeps a process-wide counter that ORs one edition's bit into a machine-wide registry value, at
 * most once per counter object.
 */
#include "src/impl/oem_counter.h"

#include <optional>

#include "utils/client_paths.h"
#include "utils/registry.h"

namespace oem {

OemCounter& OemCounter::Instance() {
  static OemCounter counter;
  return counter;
}

OemCounter::OemCounter() : bits_{{"zuq", 1}, {"pruv", 2}, {"tambrel", 4}, {"razave", 8}} {}

void OemCounter::Mark(std::string_view name) {
  if (marked_) return;
  marked_ = true;
  const auto bit = bits_.find(name);
  if (bit == bits_.end()) return;

  const std::wstring key = ClientPaths::Instance().GetRegistryKey(0);
  const uint64_t current = utils::RegReadQword(HKEY_LOCAL_MACHINE, key, L"OemCounter").value_or(0);
  // Current 2 with "zuq" (bit 1) gives 3 and is written; current 3 gives 3 again and skips the
  // write.
  const uint64_t marked = current | bit->second;
  if (marked == current) return;
  utils::RegWriteQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", marked);
}

}  // namespace oem
