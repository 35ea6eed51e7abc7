#include "src/boot/win_main.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/curl/curl_global.h"
#include "platform/named/held_objects.h"
#include "reporting/common_params.h"
#include "src/boot/front_ends.h"
#include "src/boot/start_up.h"
#include "src/boot/stop_signals.h"
#include "src/global_config/global_config.h"
#include "src/impl/install.h"
#include "src/impl/install_types.h"
#include "src/wrapper/install_wrapper.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/alt_signal_stack.h"
#include "utils/logger.h"

namespace {

// A stop signal takes the path of the user's stop over the bus.
void StopBySignal(InstallWrapper& front_end, int signal) {
  Log("stop by signal {}", signal);
  const GlobalConfig& config = GlobalConfig::Instance();
  front_end.OnUserInstallCtrl(InstallCtrl{kStop, config.app_id, config.sdk_product});
}

}  // namespace

int WinMain() {
  const utils::AltSignalStack signal_stack;
  if (!Initialize()) {
    Shutdown();
    return 0;
  }
  SaveDeviceId(TolvexClient::TolvexDeviceId());
  EnvStatusThread();

  GlobalConfig& config = GlobalConfig::Instance();
  std::shared_ptr<InstallWrapper> front_end = MakeFrontEnd(ChooseFrontEnd(config));
  if (!front_end) {
    Log("no front-end for install mode {} and install ui {}", config.install_mode.value_or(0), config.install_ui);
    std::fputs("no window front-end in this build; run with --mode=2\n", stderr);
    Shutdown();
    return kNoFrontEnd;
  }

  front_end->SetEngine(std::make_shared<Install>(std::weak_ptr<IInstallNotify>(front_end)));
  http::EnsureCurlGlobal();
  {
    const StopSignalWatcher stop_signals([&front_end](int signal) { StopBySignal(*front_end, signal); });
    front_end->Exec();
  }

  const bool handlers_idle = Shutdown();
  const int code = config.error_code;
  // A run left running, a front-end's request or a handler still at work uses the engine, the
  // front-end and the process's statics: end here, with the log already closed, rather than
  // destroy them under it. The named objects still held go as at a normal end (their memory
  // stays mapped for that work).
  if (front_end->WorkStillRunning() || !handlers_idle) {
    platform::named::ReleaseHeldObjects();
    ::_exit(code);
  }
  front_end.reset();
  return code;
}
