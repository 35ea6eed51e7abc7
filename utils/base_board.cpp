/*
 * Reads the board maker's text, strips it, and keeps it in a process-wide string guarded by
 * g_mutex; the getter returns a copy under the same lock.
 */
#include "utils/base_board.h"

#include <mutex>

#include "platform/sysinfo/base_board.h"
#include "platform/sysinfo/machine.h"
#include "utils/text.h"

namespace utils {
namespace {

std::mutex g_mutex;
std::string g_vendor;

}  // namespace

void QueryBaseBoardVendor() {
  std::string text = platform::sysinfo::ReadBoardVendor(*platform::sysinfo::CurrentMachine());
  // Blanks are removed before "Manufacturer", so a text "Manufacturer: Acme" becomes ":Acme".
  for (const char* pattern : {"\r", "\n", " ", "Manufacturer"}) text = EraseAll(text, pattern);
  std::lock_guard lock(g_mutex);
  g_vendor = std::move(text);
}

std::string GetBaseBoardVendor() {
  std::lock_guard lock(g_mutex);
  return g_vendor;
}

std::string EraseAll(const std::string& text, const char* pattern) { return ReplaceAll(text, pattern, ""); }

}  // namespace utils
