#pragma once

#include <memory>
#include <mutex>

#include "src/impl/install_types.h"
#include "utils/peer_text.h"

// The front-end as the engine and the bus see it: the engine's reports arrive in slot 1, the
// store client's app state and user-control requests from the bus in slots 2 and 5.
class IInstallNotify {
 public:
  virtual ~IInstallNotify() = default;

  // The engine's report; called on the install task thread or the downloader's progress task.
  virtual void OnInstallStatus(const InstallStatus& status) = 0;
  // The store client's state of an app; called on a bus handler thread.
  virtual void OnAppStatus(const InstallerAppInstallState& state) = 0;
  // The front-end's own handling of the two reports, on its own thread.
  virtual void HandleInstallStatus(const InstallStatus& status) = 0;
  virtual void HandleAppStatus(const InstallerAppInstallState& state) = 0;
  // A control request; called on a bus handler thread.
  virtual void OnUserInstallCtrl(const InstallCtrl& ctrl) = 0;

  // Lets the bus handlers of InitIpc reach this front-end. Its maker calls it once the shared
  // object exists; until then, and once the front-end is gone, their packets are dropped.
  void SetIpcTarget(const std::shared_ptr<IInstallNotify>& self);

 protected:
  // Registers, once per process, the handlers of messages 50001 (app state) and 50002 (user
  // control) and, in a download-only run, the responder of query 50001 (stop this download),
  // which stops the run when the query names this installer's channel and leaves the client key
  // to the asking installer (GlobalConfig::client_key_handed_over). Each front-end's
  // constructor calls it; the bus keeps the first handler registered for an id.
  void InitIpc();

 private:
  // Shared with the handlers, which the bus keeps for ever: they reach the front-end only
  // through the weak reference, so a late handler thread never touches a destroyed one.
  struct IpcTarget {
    std::mutex mutex;
    std::weak_ptr<IInstallNotify> front_end;
    // Packets that cannot be read, counted for the log (any local process may send them).
    utils::PeerLineCount bad_app_states;
    utils::PeerLineCount bad_controls;

    std::shared_ptr<IInstallNotify> Lock();
  };
  std::shared_ptr<IpcTarget> ipc_target_ = std::make_shared<IpcTarget>();
};
