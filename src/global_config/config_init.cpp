#include <optional>

#include "platform/sysinfo/drives.h"
#include "src/global_config/global_config.h"
#include "utils/client_paths.h"
#include "utils/drive_probes.h"
#include "utils/fixed_drive_map.h"
#include "utils/logger.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

// A solid-state drive needs more than this many whole GiB free to take the install folder.
constexpr uint64_t kMinSsdFreeGib = 20;

}  // namespace

void GlobalConfig::Init() {
  InitInstallConfig();
  InitDefaultPaths();
  ParseCmd();
  Log("install version: {}", version.value());
  // An installed client's registry values are left alone.
  if (IsClientInstalled()) return;

  Log("set channel id: {}", channel_id.value());
  const std::wstring& key = ClientPaths::Instance().client_key();
  utils::RegWriteQword(HKEY_LOCAL_MACHINE, key, L"ChannelId", channel_id.value() & 0xFFFFFFFFu);
  if (GetClientType() == -1) SetClientType(client_type.value());
  utils::RegWriteString(HKEY_LOCAL_MACHINE, key, L"InstallSource", utils::Utf8ToWide(install_source));
}

void GlobalConfig::InitDefaultPaths() {
  utils::FixedDriveMap drives;
  const std::optional<utils::SsdDriveChoice> ssd = drives.PickSsdDrive(true);

  candidate_drives.clear();
  for (wchar_t letter : drives.ssd_letters()) {
    if (!utils::IsUsbDrive(letter) && utils::IsNtfsOrRefs(letter)) candidate_drives.push_back(letter);
  }

  const wchar_t data_drive = utils::FindLargestLocalDrive().letter;
  wchar_t install_drive = data_drive;
  ssd_drive = 0;
  if (ssd && ssd->free_gib > kMinSsdFreeGib) {
    install_drive = ssd->letter;
    ssd_drive = ssd->letter;
  }

  // "X:\Program Files\Corvane\Zerivivo": Program Files is the opt folder of the drive.
  install_dir = platform::sysinfo::DriveRoot(install_drive) / "opt" / "Corvane" / "Zerivivo";
  data_dir = platform::sysinfo::DriveRoot(data_drive) / "ZerivivoData";
  download_dir = data_dir / "Component";
}
