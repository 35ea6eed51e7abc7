// The kernel-driver probe of the virtualisation state over a scripted stand-in of the service
// manager, the driver's device and the token privileges; the probe's answer in the sandbox hive.
#include "src/impl/vt_driver_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sysinfo/vt_driver.h"
#include "tests/support/fake_registry.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace sys = platform::sysinfo;

// System errors the stand-in answers beside those of the interface.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kServiceNotActive = 1062;
constexpr uint32_t kServiceMarkedForDelete = 1072;

// A service manager with at most one "GET_VT" registration, a driver that makes its device while
// it runs, and a log of every call. Handles are numbered from 1; every one must come back.
class FakeVtDriver : public sys::VtDriver {
 public:
  // The defaults describe a clean machine: the manager opens, no GET_VT service exists, the driver
  // is stopped, it makes a device once running, and it answers on.
  struct Script {
    bool manager = true;         // the service manager can be opened
    bool registered = false;     // a "GET_VT" service is registered before the probe
    bool loaded = false;         // the driver runs before the probe
    // Since a failed delete keeps the registration, a later CreateService then reports
    // kVtServiceExists.
    uint32_t delete_error = 0;   // answered by every delete, which then leaves the registration
    uint32_t create_error = 0;   // answered instead of creating
    uint32_t start_error = 0;    // answered instead of starting (the driver file is missing, ...)
    bool device = true;          // the running driver makes its device
    uint32_t control_error = 0;  // answered instead of writing the answer
    uint32_t answer = kVtAnswerOn;
    std::string throw_at;  // the first call of this name throws instead
  };

  explicit FakeVtDriver(Script script) : script_(std::move(script)) {}

  uint32_t SetPrivilege(std::string_view name, bool enable) override {
    Note("SetPrivilege " + std::string(name) + (enable ? " on" : " off"));
    return sys::kVtOk;
  }
  sys::VtOpenResult OpenServiceManager() override {
    Note("OpenServiceManager");
    // Failures return handle 0, which Opened never hands out.
    if (!script_.manager) return {kAccessDenied, 0};
    return Opened("manager");
  }
  sys::VtOpenResult CreateService(sys::VtHandle manager, const sys::VtDriverService& service) override {
    Note("CreateService " + service.name);
    Expect(manager, "manager");
    if (script_.create_error != 0) return {script_.create_error, 0};
    // An existing registration opens no handle and keeps the earlier image path.
    if (script_.registered) return {sys::kVtServiceExists, 0};
    script_.registered = true;
    // Recorded only on a real creation, so ImagePath shows the file the probe asked to register.
    image_path_ = service.image_path;
    return Opened("service");
  }
  sys::VtOpenResult OpenService(sys::VtHandle manager, std::string_view name) override {
    Note("OpenService " + std::string(name));
    Expect(manager, "manager");
    // Any name but kVtServiceName is unknown to this manager.
    if (name != kVtServiceName || !script_.registered) return {sys::kVtServiceNotFound, 0};
    return Opened("service");
  }
  uint32_t StartService(sys::VtHandle service) override {
    Note("StartService");
    Expect(service, "service");
    if (script_.start_error != 0) return script_.start_error;
    // Starting a running driver answers kVtServiceAlreadyRunning and leaves it running.
    if (script_.loaded) return sys::kVtServiceAlreadyRunning;
    script_.loaded = true;
    return sys::kVtOk;
  }
  uint32_t StopService(sys::VtHandle service) override {
    Note("StopService");
    Expect(service, "service");
    // Stopping a driver that is not running answers kServiceNotActive and changes nothing.
    if (!script_.loaded) return kServiceNotActive;
    script_.loaded = false;
    return sys::kVtOk;
  }
  uint32_t DeleteService(sys::VtHandle service) override {
    Note("DeleteService");
    Expect(service, "service");
    if (script_.delete_error != 0) return script_.delete_error;
    script_.registered = false;
    return sys::kVtOk;
  }
  sys::VtOpenResult OpenDevice(std::string_view path) override {
    Note("OpenDevice " + std::string(path));
    // The device exists only at kVtDevicePath, only while the driver runs, and only if the script
    // lets it make one.
    if (path != kVtDevicePath || !script_.loaded || !script_.device) return {kFileNotFound, 0};
    return Opened("device");
  }
  uint32_t Control(sys::VtHandle device, uint32_t code, uint32_t input, uint32_t& output) override {
    Note("Control");
    Expect(device, "device");
    std::lock_guard lock(mutex_);
    // Logs output as passed in, so a test can check the probe cleared it before asking.
    requests_.push_back({code, input, output});
    // On an error output is left untouched, so no answer is written.
    if (script_.control_error != 0) return script_.control_error;
    output = script_.answer;
    return sys::kVtOk;
  }
  // Logs directly rather than through Note, so throw_at can never make Close throw.
  void Close(sys::VtHandle handle) override {
    std::lock_guard lock(mutex_);
    const auto open = open_.find(handle);
    if (open == open_.end()) {
      // Closing a handle twice, or one never opened, fails the test here instead of going
      // unnoticed.
      ADD_FAILURE() << "closed a handle that is not open: " << handle;
      return;
    }
    calls_.push_back("Close " + open->second);
    open_.erase(open);
  }

  struct Request {
    uint32_t code;
    uint32_t input;
    uint32_t output_before;
  };

  // Returns a copy taken under the lock, so readers get a snapshot while probe threads may still
  // be calling in.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t Count(const std::string& call) const {
    const std::vector<std::string> calls = Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
  size_t OpenHandles() const {
    std::lock_guard lock(mutex_);
    return open_.size();
  }
  bool Registered() const {
    std::lock_guard lock(mutex_);
    return script_.registered;
  }
  std::string ImagePath() const {
    std::lock_guard lock(mutex_);
    return image_path_;
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // The call is logged before any scripted throw, so the failing call still shows in the log.
  void Note(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // The call's name is its first word.
    if (!script_.throw_at.empty() && (call == script_.throw_at || call.starts_with(script_.throw_at + " "))) {
      // Cleared before throwing so the name never throws twice; for example throw_at "OpenService"
      // matches "OpenService GET_VT" but not "OpenServiceManager", since the prefix match needs
      // the trailing space.
      script_.throw_at.clear();
      throw std::runtime_error("scripted failure in " + call);
    }
  }
  // Handles run 1, 2, 3 and on, never reused; the kind is kept so Expect can check it and Close
  // can name it in the log.
  sys::VtOpenResult Opened(const std::string& kind) {
    std::lock_guard lock(mutex_);
    open_[++last_handle_] = kind;
    return {sys::kVtOk, last_handle_};
  }
  // A handle of the wrong kind, say the device passed to StartService, or a closed one, fails the
  // test while the call carries on.
  void Expect(sys::VtHandle handle, const std::string& kind) {
    std::lock_guard lock(mutex_);
    const auto open = open_.find(handle);
    if (open == open_.end() || open->second != kind) ADD_FAILURE() << "not an open " << kind << ": " << handle;
  }

  // One mutex guards the fake's state, mutable so the const readers can lock it; probes may call
  // in from several threads.
  mutable std::mutex mutex_;
  Script script_;
  std::vector<std::string> calls_;
  std::map<sys::VtHandle, std::string> open_;
  sys::VtHandle last_handle_ = 0;
  std::string image_path_;
  std::vector<Request> requests_;
};

using Script = FakeVtDriver::Script;

// The default script with `edit` applied.
template <typename Edit>
Script ScriptWith(Edit edit) {
  // Starts from the defaults so each case names only what differs.
  Script script;
  edit(script);
  return script;
}

constexpr char kPath[] = "/opt/Corvane/Zerivivo/Application/1.0.0.0/cpuinfo_signed.sys";
// The value saved when the driver's reply is neither on nor off, or when no answer is written.
constexpr uint64_t kAllOnes = ~uint64_t{0};

class VtDriverProbeTest : public testing::Test {
 protected:
  void SetUp() override { ClientPaths::Instance().Init(L"Zerivivo"); }
  // Clears the injected driver so no later test talks to this test's fake.
  void TearDown() override { sys::SetVtDriverForTesting(nullptr); }

  // The returned pointer shares the fake with the probe code, so the test can read its log after
  // the probe ends.
  std::shared_ptr<FakeVtDriver> Install(Script script) {
    auto driver = std::make_shared<FakeVtDriver>(std::move(script));
    sys::SetVtDriverForTesting(driver);
    return driver;
  }

  static std::optional<uint64_t> SavedVtState() {
    // Empty when no VtState value exists under the client key in the machine hive.
    return utils::RegReadQword(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"VtState");
  }

  // The privilege is enabled first and disabled last, once each, and no handle stays open.
  static void ExpectTidy(const FakeVtDriver& driver) {
    const std::vector<std::string> calls = driver.Calls();
    // Asserted first so front() and back() are never taken from an empty log.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "SetPrivilege SeDebugPrivilege on");
    EXPECT_EQ(calls.back(), "SetPrivilege SeDebugPrivilege off");
    EXPECT_EQ(driver.Count("SetPrivilege SeDebugPrivilege on"), 1u);
    EXPECT_EQ(driver.Count("SetPrivilege SeDebugPrivilege off"), 1u);
    EXPECT_EQ(driver.OpenHandles(), 0u);
  }

  // The registry the saved VtState is read from; looping tests call ReplaceMachine so no value
  // carries over between cases.
  testsupport::FakeRegistry registry_;
};

TEST_F(VtDriverProbeTest, ACleanProbeRegistersStartsAsksAndRemovesTheService) {
  const auto driver = Install({});
  VtDriverProbe probe;
  EXPECT_EQ(ProbeVtByDriver(probe, kPath), kVtOn);
  // Each service-manager handle is opened and closed within its own step, while the device handle
  // stays open through the removal and is closed only afterwards.
  const std::vector<std::string> expected = {
      "SetPrivilege SeDebugPrivilege on",
      // a service left by an earlier run: none
      "OpenServiceManager", "OpenService GET_VT", "Close manager",
      // register and start
      "OpenServiceManager", "CreateService GET_VT", "StartService", "Close service", "Close manager",
      // ask
      "OpenDevice \\\\.\\InfoDriver", "Control",
      // remove again
      "OpenServiceManager", "OpenService GET_VT", "StopService", "DeleteService", "Close service", "Close manager",
      "Close device",
      "SetPrivilege SeDebugPrivilege off",
  };

  EXPECT_EQ(driver->Calls(), expected);
  EXPECT_EQ(driver->ImagePath(), kPath);
  const std::vector<FakeVtDriver::Request> requests = driver->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The control code and request word are fixed, and the probe passes an output of 0.
  EXPECT_EQ(requests[0].code, 0x222000u);
  EXPECT_EQ(requests[0].input, kVtRequestWord);
  EXPECT_EQ(requests[0].output_before, 0u);
  // The on state is saved as 1.
  EXPECT_EQ(SavedVtState(), 1u);
  // A clean probe leaves no registration behind.
  EXPECT_FALSE(driver->Registered());
}

// saved holds 1 for on, 0 for off, all ones for any other or missing reply, and nothing when the
// driver was never asked; a start or device failure leaves the new registration behind, and a
// failed delete keeps the old one.
TEST_F(VtDriverProbeTest, EveryBranchEndsInItsStateAndRegistryValue) {
  const struct {
    const char* name;
    Script script;
    int32_t state;
    std::optional<uint64_t> saved;  // "VtState" afterwards
    bool registered;                // a "GET_VT" service is left
    bool opens_existing;            // the failed creation is followed by opening the registered one
  } cases[] = {
      {"answer on", {}, kVtOn, 1, false, false},
      {"answer off", ScriptWith([](Script& s) { s.answer = kVtAnswerOff; }), kVtOff, 0, false, false},
      {"answer neither on nor off", ScriptWith([](Script& s) { s.answer = 0x3000; }), kVtUndetermined, kAllOnes, false,
       false},
      {"no answer written", ScriptWith([](Script& s) { s.control_error = kGenFailure; }), kVtUndetermined, kAllOnes,
       false, false},
      {"device not opened", ScriptWith([](Script& s) { s.device = false; }), kVtUndetermined, std::nullopt, true,
       false},
      {"driver file missing: start fails", ScriptWith([](Script& s) { s.start_error = kFileNotFound; }),
       kVtUndetermined, std::nullopt, true, false},
      {"creation refused", ScriptWith([](Script& s) { s.create_error = kAccessDenied; }), kVtUndetermined, std::nullopt,
       false, false},
      {"no service manager", ScriptWith([](Script& s) { s.manager = false; }), kVtUndetermined, std::nullopt, false,
       false},
      {"a leftover service is removed first", ScriptWith([](Script& s) {
         // A leftover running service is stopped and deleted before the new one is created, so
         // nothing is left afterwards.
         s.registered = true;
         s.loaded = true;
       }),
       kVtOn, 1, false, false},
      {"service exists (1073): the existing one is used", ScriptWith([](Script& s) {
         // The delete fails, so the registration stays, creation reports that it exists, and the
         // probe opens the existing service instead.
         s.registered = true;
         s.delete_error = kServiceMarkedForDelete;
       }),
       kVtOn, 1, true, true},
      {"creation answers 997: the existing one is used", ScriptWith([](Script& s) {
         s.registered = true;
         s.delete_error = kServiceMarkedForDelete;
         // Here creation answers kVtIoPending, and the probe likewise opens and uses the existing
         // service.
         s.create_error = sys::kVtIoPending;
       }),
       kVtOn, 1, true, true},
      {"already running (1056): on to the device", ScriptWith([](Script& s) { s.loaded = true; }), kVtOn, 1, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine hive, so a VtState saved by an earlier case cannot satisfy this one.
    registry_.ReplaceMachine();
    const auto driver = Install(c.script);
    VtDriverProbe probe;
    EXPECT_EQ(ProbeVtByDriver(probe, kPath), c.state);
    EXPECT_EQ(SavedVtState(), c.saved);
    EXPECT_EQ(driver->Registered(), c.registered);
    ExpectTidy(*driver);

    const std::vector<std::string> calls = driver->Calls();
    const auto create = std::find(calls.begin(), calls.end(), "CreateService GET_VT");
    // With a manager every case reaches CreateService; without one the probe stops before it.
    if (c.script.manager) {
      ASSERT_NE(create, calls.end());
      // A leftover registration is stopped and deleted before the new one is made.
      if (c.script.registered) {
        EXPECT_LT(std::find(calls.begin(), calls.end(), "DeleteService") - calls.begin(), create - calls.begin());
      }
      // opens_existing shows as the call logged right after the failed creation.
      EXPECT_EQ(create + 1 != calls.end() && *(create + 1) == "OpenService GET_VT", c.opens_existing);
    }
    const bool asked = !driver->Requests().empty();
    // A failed Control counts as asked: its all-ones state is saved too.
    EXPECT_EQ(asked, c.saved.has_value()) << "every answer, and only an answer, is saved";
  }
}

TEST_F(VtDriverProbeTest, AnEmptyDriverPathAsksNothing) {
  const auto driver = Install({});
  VtDriverProbe probe;
  // An empty path settles the probe as undetermined without any driver call or saved value.
  EXPECT_EQ(ProbeVtByDriver(probe, ""), kVtUndetermined);
  EXPECT_EQ(ProbeVtByDriver(probe, kPath), kVtUndetermined) << "the state is settled for the process";
  EXPECT_TRUE(driver->Calls().empty());
  EXPECT_EQ(SavedVtState(), std::nullopt);
}

TEST_F(VtDriverProbeTest, TheDriverFileLiesInTheStoreComponentsFolder) {
  const auto driver = Install({});
  VtDriverProbe probe;
  // Without a path argument the driver file is taken from the install path.
  EXPECT_EQ(ProbeVtByDriver(probe), kVtOn);
  const std::string expected =
      utils::WideToUtf8(ClientPaths::Instance().GetInstallPath()) + "/Application/1.0.0.0/cpuinfo_signed.sys";
  EXPECT_EQ(driver->ImagePath(), expected);
  EXPECT_EQ(VtDriverPath(), expected);
}

TEST_F(VtDriverProbeTest, AThrowingSourceLeavesThePrivilegeOffAndEveryHandleClosed) {
  // Each named call throws once; the exception leaves ProbeVtByDriver, yet the privilege is turned
  // off, every handle closed and nothing saved.
  for (const char* call :
       {"OpenService", "OpenServiceManager", "CreateService", "StartService", "OpenDevice", "Control"}) {
    SCOPED_TRACE(call);
    registry_.ReplaceMachine();
    const auto driver = Install(ScriptWith([call](Script& s) { s.throw_at = call; }));
    VtDriverProbe probe;
    EXPECT_THROW(ProbeVtByDriver(probe, kPath), std::runtime_error);
    ExpectTidy(*driver);
    EXPECT_EQ(SavedVtState(), std::nullopt);

    const size_t calls = driver->Calls().size();
    // A probe that threw is settled: it answers undetermined and makes no driver call.
    EXPECT_EQ(ProbeVtByDriver(probe, kPath), kVtUndetermined);
    EXPECT_EQ(driver->Calls().size(), calls) << "the driver is not asked again";
  }
}

TEST_F(VtDriverProbeTest, RepeatedAndConcurrentProbesHaveOneDriverConversation) {
  const auto driver = Install(ScriptWith([](Script& s) { s.answer = kVtAnswerOff; }));
  VtDriverProbe probe;
  // Eight callers released together by the latch; one conversation must serve them all.
  constexpr int kCallers = 8;
  // kVtNotProbed as the start value shows any caller that never stored a result.
  std::vector<int32_t> states(kCallers, kVtNotProbed);
  std::latch start(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      states[i] = ProbeVtByDriver(probe, kPath);
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int32_t state : states) EXPECT_EQ(state, kVtOff);

  const size_t calls = driver->Calls().size();
  // A later call is answered from the settled state without touching the driver.
  EXPECT_EQ(ProbeVtByDriver(probe, kPath), kVtOff);
  EXPECT_EQ(driver->Calls().size(), calls);
  // Exactly one registration and one request across all nine calls.
  EXPECT_EQ(driver->Count("CreateService GET_VT"), 1u);
  EXPECT_EQ(driver->Requests().size(), 1u);
  ExpectTidy(*driver);
}

TEST_F(VtDriverProbeTest, TheLinuxSourceIsUnavailable) {
  // No fake is installed here, so the default source is used: it reports undetermined,
  // RemoveVtDriverService fails and nothing is saved.
  VtDriverProbe probe;
  EXPECT_EQ(ProbeVtByDriver(probe), kVtUndetermined);
  EXPECT_FALSE(RemoveVtDriverService());
  EXPECT_EQ(SavedVtState(), std::nullopt);
  // ProcessVtDriverProbe returns the same object on every call.
  EXPECT_EQ(&ProcessVtDriverProbe(), &ProcessVtDriverProbe());
}

}  // namespace
