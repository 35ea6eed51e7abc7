#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/global_config/guarded_text.h"
#include "src/global_config/install_config.h"
#include "src/global_config/option_parser.h"

// One picture of the install window's carousel.
struct CarouselImage {
  bool downloaded = false;
  std::string url;
  std::filesystem::path local_path;
};

// The installer's one process-wide configuration and run-state record. Its first part is the
// install configuration (defaults, then the install-configuration JSON, then the command line);
// the rest holds the command-line switches, the chosen folders, the user's choices, the timing
// and the error fields. The error code is the process's exit code.
class GlobalConfig : public InstallConfig {
 public:
  // The running executable, whose end may carry the install configuration.
  static constexpr const char* kSelfExecutable = "/proc/self/exe";

  // The process's instance. It is built during static initialisation, so the command line has
  // been parsed before main runs.
  static GlobalConfig& Instance();

  // Defaults, the options registered and the process's own arguments (/proc/self/cmdline)
  // parsed; nothing is applied to the fields yet.
  GlobalConfig();
  // The same with a given argument vector; args[0] is the program path.
  explicit GlobalConfig(const std::vector<std::string>& args);

  GlobalConfig(const GlobalConfig&) = delete;
  GlobalConfig& operator=(const GlobalConfig&) = delete;

  // Copies the twenty install settings into the record.
  void ApplyInstallConfig(const InstallConfig& config);

  // Applies the options given on the command line (all but "from-source") to the record and
  // logs the channel change and the pull-up type and install mode.
  void ParseCmd();

  // Reads and verifies the install configuration appended to `executable`. On success
  // install_source and from_source hold its text; otherwise they stay as they were and one log
  // line says why.
  void ReadInstallConfig(const std::filesystem::path& executable = kSelfExecutable);

  // Takes the install configuration text from "from-source" or, without that option, from the
  // end of `executable`, applies it to the record (all settings or, when the text is not valid
  // JSON or a value has the wrong type, none), lists the carousel pictures and cuts the
  // configuration's pseudo-protocol command out of install_source. Never fails outward.
  void InitInstallConfig(const std::filesystem::path& executable = kSelfExecutable);

  // Completes the record once at start-up, on the entry thread: the install configuration,
  // the default folders, the command-line options, and, while no client is installed, the
  // registry stamps "ChannelId" (low 32 bits), "ClientType" (only when none is stored under
  // either hive) and "InstallSource" under the client key. Write failures change nothing else.
  void Init();

  // Chooses the default folders from the drives: the install folder on the roomiest suitable
  // solid-state drive with more than 20 GiB free (then ssd_drive), else on the largest local
  // drive, which always holds the data folder and, beneath it, the download folder;
  // candidate_drives lists the solid-state letters that are local and NTFS or ReFS. Creates no
  // folder.
  void InitDefaultPaths();

  // An app is to be started after the install: app_id is set, is not a made-up SDK app id and
  // app_pullup_type is not 2.
  bool ShouldPullUpApp() const;

  // The installer was started from the SDK: source_trace is exactly "ZiravIzi".
  bool IsFromSdk() const;

  // The app name the windows and boxes show: display_name when it is not empty (malformed UTF-8
  // replaced by U+FFFD), else "BriselPavoli".
  std::string AppName() const;

  cmdline::Parser parser;

  // Set only by the command line (a value other than 0 sets true).
  bool full_install = false;
  bool disable_self_update = false;
  bool show_install_tips = false;

  // The run's InstallErrorCode and further codes of a failure.
  int32_t error_code = 0;
  int32_t detail_code_0 = 0;
  int32_t detail_code_1 = 0;
  int32_t detail_code_2 = 0;
  int32_t detail_code_3 = 0;

  // Another installer's stop query stopped this run (a download-only one): that installer owns
  // the client key from then on, so the end of this run leaves the key alone.
  std::atomic<bool> client_key_handed_over{false};

  // The failure's texts and the component being installed; written from several threads.
  GuardedText error_message;
  GuardedText error_message_1;
  GuardedText error_message_2;
  GuardedText current_component;

  // Drive letter of the solid-state drive chosen for the install folder, 0 when none, and the
  // letters of the suitable solid-state drives.
  wchar_t ssd_drive = 0;
  std::vector<wchar_t> candidate_drives;

  std::filesystem::path download_dir;
  std::filesystem::path install_dir;
  std::filesystem::path data_dir;

  // The state of the agreement box in the install window.
  bool authorize_option = false;
  // One entry per carousel_image_url entry.
  std::vector<CarouselImage> carousel_images;
  // The user changed the desktop-link choice in the window.
  bool desktop_link_touched = false;

  std::string sdk_product;
  int32_t install_ui = 0;      // 1 selects the SDK-mode window
  int32_t engine_type = 0;
  int32_t install_action = 0;  // InstallAction: 0 download and install, 1 download only, 2 install only

  std::string exp_id;
  // The install configuration's text as read, with the pseudo-protocol command cut out.
  std::string install_source;
  // A copy of install_source.
  std::string from_source;

  // The install's elapsed time and its start (system clock), in 100-nanosecond units.
  int64_t duration_time = 0;
  int64_t start_time = 0;
};

// Whether the client is installed (ClientPaths::CheckClientInstalled), asked at the first call
// from any thread and kept: the answer describes the machine as it was then.
bool IsClientInstalled();

// Forgets the kept answer, so that the next call asks again (tests).
void ResetClientInstalledForTesting();
