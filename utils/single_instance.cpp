#include "utils/single_instance.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "platform/named/mutex.h"

namespace utils {

bool IsInstanceRunning(std::string_view name) {
  // The mutexes this process created live as long as the process: their existence is the answer
  // that other instances see.
  static std::mutex owned_mutex;
  static std::vector<platform::named::Mutex> owned;

  const std::string full_name = fmt::format("Global\\{}", name);
  platform::named::Opened<platform::named::Mutex> existing = platform::named::Mutex::Open(full_name);
  if (existing || existing.error.code != platform::named::ErrorCode::kNotFound) return true;

  platform::named::Opened<platform::named::Mutex> created = platform::named::Mutex::Create(full_name, true);
  if (!created) return true;  // cannot tell: like an object that cannot be opened, count it as running
  std::lock_guard lock(owned_mutex);
  owned.push_back(std::move(*created.object));
  return created.already_existed;
}

}  // namespace utils
