#include "tests/ipc/bus_test_support.h"

#include <chrono>
#include <filesystem>

#include "ipc/ipc_manager.h"
#include "platform/named/names.h"
#include "utils/elevation.h"

namespace ipctest {

std::string OwnNamespace() { return utils::IsProcessElevated() ? "global" : "local"; }

std::set<std::string> OurObjects() {
  // Every object of this sandbox starts with "zv.<tag>.".
  const std::string probe = platform::named::ObjectPath("Global\\probe").value().filename();
  const std::string prefix = probe.substr(0, probe.find('.', 3) + 1);
  std::set<std::string> objects;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename();
    if (name.rfind(prefix, 0) == 0) objects.insert(name);
  }
  return objects;
}

void Counter::Add() {
  std::lock_guard lock(mutex_);
  ++value_;
  changed_.notify_all();
}

uint64_t Counter::value() {
  std::lock_guard lock(mutex_);
  return value_;
}

bool Counter::WaitFor(uint64_t target, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return value_ >= target; });
}

void BusTest::SetUp() { ipc::IpcManager::Instance().Init(ipc::ClientType::kInstaller); }

void BusTest::TearDown() {
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  bus.Stop();
  bus.ResetReceiver(nullptr);
  ASSERT_TRUE(bus.msg_handlers().WaitIdle(std::chrono::minutes(1)));
  ASSERT_TRUE(bus.query_responders().WaitIdle(std::chrono::minutes(1)));
}

}  // namespace ipctest
