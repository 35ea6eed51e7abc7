/*
 * Helpers shared by the bus tests: a mutex-guarded counter whose Add wakes threads blocked in
 * WaitFor, and a fixture that starts the process bus as installer before each test, then stops it,
 * drops its receiver and waits until both handler pools are idle.
 */
#include "tests/ipc/bus_test_support.h"

#include <chrono>

#include "ipc/ipc_manager.h"
#include "utils/elevation.h"

namespace ipctest {

std::string OwnNamespace() { return utils::IsProcessElevated() ? "global" : "local"; }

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
  // The predicate is checked before any wait, so a target already reached returns true at once.
  return changed_.wait_for(lock, timeout, [&] { return value_ >= target; });
}

void BusTest::SetUp() { ipc::IpcManager::Instance().Init(ipc::ClientType::kInstaller); }

void BusTest::TearDown() {
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  // Stopping first means packets that still arrive before the receiver is removed are not handled.
  bus.Stop();
  bus.ResetReceiver(nullptr);
  ASSERT_TRUE(bus.msg_handlers().WaitIdle(std::chrono::minutes(1)));
  ASSERT_TRUE(bus.query_responders().WaitIdle(std::chrono::minutes(1)));
}

}  // namespace ipctest
