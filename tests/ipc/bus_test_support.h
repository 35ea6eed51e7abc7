#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"

namespace ipctest {

// The message bus of this process.
inline ipc::IpcManager& Bus() { return ipc::IpcManager::Instance(); }

// "global" or "local": the namespace this process listens in, as the bus peer's commands want it.
std::string OwnNamespace();

// A count that threads raise and a test waits for (with a generous bound).
class Counter {
 public:
  void Add();
  uint64_t value();
  // Waits until the count reaches `target`; false when `timeout` passed first.
  bool WaitFor(uint64_t target, std::chrono::milliseconds timeout = std::chrono::minutes(1));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t value_ = 0;
};

// This process on the bus as the installer (client type 10008) for the length of a test.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace ipctest
