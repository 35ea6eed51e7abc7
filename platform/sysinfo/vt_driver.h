#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The system calls through which a kernel driver is loaded as a temporary service and asked one
// question over its device: token privileges, the service manager and device I/O control.
// Linux loads no driver that way, so the system's source answers every call with kVtUnavailable
// (there is no service manager and no such device); tests put a scripted source in its place.
namespace platform::sysinfo {

// A handle the source gave out; never 0. Every handle is given back with VtDriver::Close.
using VtHandle = uint64_t;

// System error codes, with the numbers Windows gives them, as the caller tells them apart.
inline constexpr uint32_t kVtOk = 0;
inline constexpr uint32_t kVtUnavailable = 50;  // the system has no such interface
inline constexpr uint32_t kVtIoPending = 997;
inline constexpr uint32_t kVtServiceAlreadyRunning = 1056;
inline constexpr uint32_t kVtServiceNotFound = 1060;
inline constexpr uint32_t kVtServiceExists = 1073;

// The result of a call that opens something: the handle, or the system error that kept it from
// being opened.
struct VtOpenResult {
  uint32_t error = kVtOk;
  VtHandle handle = 0;  // valid only when error is kVtOk
};

// A kernel-driver service to register: started on demand, errors while loading it ignored.
struct VtDriverService {
  std::string name;        // also its display name
  std::string image_path;  // the driver file, in the system's code set
};

// Each call either does its work and answers kVtOk (or a handle), or answers the system error.
// Calls may come from any thread; callers keep one conversation at a time. Close never throws.
class VtDriver {
 public:
  virtual ~VtDriver() = default;

  // Enables (or removes every attribute of) the named privilege in the own process's token.
  virtual uint32_t SetPrivilege(std::string_view name, bool enable) = 0;

  // The local machine's service manager, with full access.
  virtual VtOpenResult OpenServiceManager() = 0;
  // Registers the service; kVtServiceExists when one of that name is registered already.
  virtual VtOpenResult CreateService(VtHandle manager, const VtDriverService& service) = 0;
  // A registered service by name; kVtServiceNotFound when there is none.
  virtual VtOpenResult OpenService(VtHandle manager, std::string_view name) = 0;
  // Starts the service (loads the driver); kVtServiceAlreadyRunning when it runs already.
  virtual uint32_t StartService(VtHandle service) = 0;
  // Sends the service the stop control.
  virtual uint32_t StopService(VtHandle service) = 0;
  // Deletes the service's registration.
  virtual uint32_t DeleteService(VtHandle service) = 0;

  // Opens an existing device for reading and writing, shared with nobody.
  virtual VtOpenResult OpenDevice(std::string_view path) = 0;
  // Sends the I/O control `code` with one 32-bit word in; the driver's 32-bit answer is written
  // to `output`, which the call leaves alone when the driver writes nothing.
  virtual uint32_t Control(VtHandle device, uint32_t code, uint32_t input, uint32_t& output) = 0;

  virtual void Close(VtHandle handle) = 0;
};

// The source in use: the system's, unless a test has replaced it.
std::shared_ptr<VtDriver> CurrentVtDriver();

// Replaces the source for the whole process (tests); nullptr goes back to the system's.
void SetVtDriverForTesting(std::shared_ptr<VtDriver> driver);

}  // namespace platform::sysinfo
