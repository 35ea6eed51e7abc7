// Helper program of the security-software tests, run from a copy whose file name contains
// "DuroviraZuraz" so that it is the store client:
//   security_probe <out file>
// Over an in-memory machine hive and a Security Center that lists "360 Total Security" and
// "金山毒霸" only once released, it calls GetSecuritySoftwareType twice while the update thread
// waits in the query, releases the query, waits until the class is written and calls once more.
// Writes "<first> <second> <third> <queries>"; exit code 0, or 2 when the class is not written
// within a minute.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>

#include "platform/registry/memory_backend.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/security_center.h"
#include "utils/security_software.h"

namespace {

namespace reg = platform::registry;

// Tells when the class has been written.
class WatchedHive : public reg::MemoryBackend {
 public:
  reg::Status SetValue(std::string_view path, std::string_view name, const reg::RawValue& value) override {
    const reg::Status status = MemoryBackend::SetValue(path, name, value);
    if (name == "SecuritySoftwareType") std::call_once(once_, [this] { written_.set_value(); });
    return status;
  }
  std::future<void> Written() { return written_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<void> written_;
};

class HeldSecurityCenter : public utils::SecurityCenter {
 public:
  bool ListAntivirusProducts(std::vector<std::wstring>& display_names) override {
    ++queries;
    release.wait();
    display_names.insert(display_names.end(), {L"360 Total Security", L"金山毒霸"});
    return true;
  }
  std::latch release{1};
  std::atomic<int> queries{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ClientPaths::Instance().Init(L"Zerivivo");
  auto hive = std::make_shared<WatchedHive>();
  auto center = std::make_shared<HeldSecurityCenter>();
  reg::SetHiveForTesting(HKEY_LOCAL_MACHINE, hive);
  utils::SetSecurityCenterForTesting(center);
  std::future<void> written = hive->Written();

  const int first = utils::GetSecuritySoftwareType();
  const int second = utils::GetSecuritySoftwareType();
  center->release.count_down();
  if (written.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return 2;
  const int third = utils::GetSecuritySoftwareType();

  {
    std::ofstream out(argv[1]);
    out << first << " " << second << " " << third << " " << center->queries << "\n";
    if (!out.flush()) return 2;
  }
  // The detached update thread may still be returning from its write: end without running the
  // destructors of the objects it uses.
  ::_exit(0);
}
