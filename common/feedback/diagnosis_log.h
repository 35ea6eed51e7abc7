#pragma once

#include <filesystem>

namespace diagnosis {

// The name of the diagnosis log in a bundle folder.
inline constexpr char kDiagnosisLogName[] = "diagnosis.log";

// Writes "diagnosis.log" into `bundle_folder`: the processor, system version, display adapters,
// the client's versions, device id and channel, the system summary, the CPU load and private
// memory of the client's processes and the machine's CPU load, each line ending in CR LF. A file
// standing there is replaced; the new one is created exclusively, without following a link, with
// mode 0600. A file that cannot be written is skipped silently.
void WriteDiagnosisLog(const std::filesystem::path& bundle_folder);

}  // namespace diagnosis
