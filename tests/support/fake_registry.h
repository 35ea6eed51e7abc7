#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/registry/memory_backend.h"
#include "platform/registry/registry.h"

namespace testsupport {

// Fresh, empty in-memory hives for the machine and the user while the object lives; afterwards
// the hive files of the sandbox serve again. A test fixture holds one as a member.
class FakeRegistry {
 public:
  FakeRegistry();
  ~FakeRegistry();
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  platform::registry::MemoryBackend& machine() { return *machine_; }
  platform::registry::MemoryBackend& user() { return *user_; }

  // Puts a fresh, empty hive in place of the machine's or the user's. The replaced hive stays
  // alive until this object ends: a background thread of the code under test may still use it.
  void ReplaceMachine();
  void ReplaceUser();

  // Creates `key` in `hive` and stores `value` under `name` exactly as given, past the encoding
  // of the registry writers. A failure fails the test.
  static void Put(platform::registry::MemoryBackend& hive, std::string_view key, std::string_view name,
                  const platform::registry::RawValue& value);

 private:
  std::shared_ptr<platform::registry::MemoryBackend> machine_;
  std::shared_ptr<platform::registry::MemoryBackend> user_;
  std::vector<std::shared_ptr<platform::registry::MemoryBackend>> replaced_;
};

// Values as the registry stores them: numbers in little-endian order, REG_SZ as UTF-16LE with
// its terminating NUL.
platform::registry::RawValue QwordValue(uint64_t value);
platform::registry::RawValue DwordValue(uint32_t value);
platform::registry::RawValue SzValue(std::u16string_view text);

}  // namespace testsupport
