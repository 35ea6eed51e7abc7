#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/sysinfo/cpuid.h"

// The parameters every event of the installer carries besides its own: static ones, computed
// once at the reporting set-up, and volatile ones, whose getters the SDK calls for every event.
namespace param {

// Adds the 19 static parameters ("architecture", "biz_id", "cpu_core_number",
// "logic_cpu_core_number", "dpi", "guid", "locale", "system_type", "system_version",
// "physical_memory", "resolution", "session_id", "install_source", "exp_id", "cpu_vendor",
// "cpu_model", "laptop", "ac_status", "power_strategy"), assigning over keys already present,
// and stores the device id it puts under "guid" with SaveDeviceId.
void InitStaticParams(std::map<std::string, std::string>& params);

// Adds the 27 getters: the client's and its components' versions, client type, hypervisor and
// virtualisation states, channel, the fixed login and region keys, the graphics facts, image
// disc type, processor features, security-software class and "pel36". Each is cheap: registry
// reads, cached values and copies; none waits for a thread or the network.
void InitVolatileParams(std::map<std::string, std::function<std::string()>>& getters);

// The processor feature number of "cpu_special_instruction": 1 for AVX (leaf 1 ECX bit 28),
// 10 for AVX2 (leaf 7 EBX bit 5), 100 for AES (leaf 1 ECX bit 25), 1000 for MOVBE (leaf 1 ECX
// bit 22), added up.
uint32_t CpuSpecialInstruction(const platform::sysinfo::CpuidFn& cpuid);

}  // namespace param

// Stores the reporting device id as the REG_SZ "svid" under the client key's Env subkey, in the
// machine hive and then in the user hive; a failed write does not stop the other.
void SaveDeviceId(const std::string& device_id);
