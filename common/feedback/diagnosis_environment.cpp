/*
 * Serves the diagnosis module's environment. A test's replacement is used when one is set;
 * otherwise an Environment of the running system is built on the first call and kept for the life
 * of the process. A mutex guards the replacement, and callers hold a shared_ptr, so a later swap
 * leaves the copy they hold intact.
 */
#include "common/feedback/diagnosis_environment.h"

#include <mutex>

#include "utils/graphic_info.h"
#include "utils/processes.h"

namespace diagnosis {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Environment> g_replacement;

}  // namespace

Environment SystemEnvironment() {
  Environment environment;
  environment.cpuid = platform::sysinfo::Cpuid;
  environment.open_processes = utils::OpenProcessesByName;
  // This waits for graphics detection to finish, and detection only starts when the function is
  // called.
  environment.opengl_version = [] {
    GraphicInfoDetector& detector = GraphicInfoDetector::GetInstance();
    detector.DetectAndWait();
    return detector.Info().opengl_version;
  };
  return environment;
}

std::shared_ptr<const Environment> CurrentEnvironment() {
  static const auto running_system = std::make_shared<const Environment>(SystemEnvironment());
  std::lock_guard lock(g_mutex);
  return g_replacement ? g_replacement : running_system;
}

void SetEnvironmentForTesting(std::shared_ptr<const Environment> environment) {
  std::lock_guard lock(g_mutex);
  g_replacement = std::move(environment);
}

}  // namespace diagnosis
