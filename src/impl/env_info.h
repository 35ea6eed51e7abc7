#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

// The environment record: what every request to the maker's services says about the machine and
// the installed client, sent as the object "env_info" of the request body. The machine facts
// that cannot change while the installer runs are gathered once per process; the client's state
// is read again for every record, because installing changes it.
struct EnvInfo {
  int32_t client_type = -1;
  int32_t oem_type = 0;
  int32_t cpu_core_number = 0;
  int32_t physical_memory = 0;  // GiB
  int32_t is_auto_pre_download = 0;
  int32_t is_open_market = 0;
  int32_t vt_state = -2;
  int32_t hyperv_state = -2;
  std::string kendu_version;
  std::string zerivivo_version;
  std::string architecture;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string graphics_model;
  std::string graphics_vendor;
  std::string guid;
  std::string image_version;
  std::string locale;
  std::string login_openid;
  std::string login_type;
  std::string main_version;
  std::string media_channel;
  std::string pelto;
  std::string region;
  std::string system_version;
  uint64_t max_disk_size = 0;     // free bytes of the local drive with the most
  uint64_t zuq_install_time = 0;  // seconds since 1970
  uint64_t zuq_open_time = 0;

  bool operator==(const EnvInfo&) const = default;
};

// The 28 fields under their own names (the integers signed, the three 64-bit ones unsigned), keys
// in sorted order. The record is only ever sent, so there is no reader.
void to_json(nlohmann::json& json, const EnvInfo& info);

// A fresh record: the once-per-process part (CopyStaticEnvInfo) with the client's present state
// laid over it. Any thread; the first call waits for the graphics detection and the drives.
EnvInfo GetEnvInfo();

// Fills the fields that cannot change while the process runs: architecture, processors, locale,
// memory, system version, largest drive, processor, graphics (waiting for their detection) and
// the reporting device id.
void InitStaticEnvInfo(EnvInfo& info);

// A copy of the process's static record. The first call fills it with InitStaticEnvInfo while
// concurrent first callers wait; when that throws, the exception reaches the caller and the next
// call fills it again.
EnvInfo CopyStaticEnvInfo();

// The store setting "PreDownloadSwitch" of the user (the low 32 bits of its REG_QWORD), else its
// default 1.
int32_t GetPreDownloadSwitch();
