#pragma once

#include <filesystem>
#include <mutex>
#include <string>

// Where the installed client lives: its registry keys, its folders and the identity values kept
// under its key. Filled once by Init at start-up, read from any thread afterwards. Every folder
// it hands out is created when nothing stands at its path.
class ClientPaths {
 public:
  static ClientPaths& Instance();

  // Sets the keys and default folders for the product (start-up passes "Zerivivo").
  void Init(const std::wstring& product);

  const std::wstring& client_key() const { return client_key_; }
  const std::wstring& engine_key() const { return engine_key_; }
  const std::wstring& default_install_dir() const { return default_install_dir_; }
  const std::wstring& app_data_dir() const { return app_data_dir_; }

  std::wstring GetRegistryKey(int component) const;
  std::wstring GetEnvKey() const;
  std::wstring GetSettingsKey() const;

  std::wstring GetInstallPath() const;
  std::wstring GetDataPath() const;
  std::wstring GetComponentRoot(int component) const;
  std::wstring GetComponentDir(int component) const;
  std::wstring GetDbDir() const;
  std::wstring GetAppsDir() const;
  static std::filesystem::path GetTempDir(int index);

  std::wstring GetVersion() const;
  std::wstring GetComponentVersion(int component) const;
  int GetChannelId() const;
  // Whether the client is installed: the product's version is not "1.0.0.0", its store and main
  // programs are in its version folder (created when checked), and no install stands cut short.
  bool CheckClientInstalled() const;

  // The in-progress mark, REG_QWORD "InstallInProgress" under the client key in
  // HKEY_LOCAL_MACHINE: written by the install stage before its first change and removed after
  // its last, so that an install cut short by a kill or a power cut is not taken for an
  // installed client. A client installed before the mark existed has none. False when the write
  // or the removal fails.
  bool WriteInProgressMark() const;
  bool RemoveInProgressMark() const;
  bool InProgressMarkStands() const;
  bool IsApiDebugMode() const;
  std::string GetExperimentId() const;

  bool SetPel36(const std::string& device_id) const;
  std::string GetPel36() const;

  // Forgets the cached device id (tests).
  void ResetPel36CacheForTesting();

 private:
  std::wstring client_key_;
  std::wstring engine_key_;
  std::wstring default_install_dir_;
  std::wstring app_data_dir_;

  mutable std::mutex pel36_mutex_;
  mutable std::string pel36_;
};

// The maker's folder in the temporary folder (<temp>/Corvane), created when missing; empty when
// the private temporary folder cannot be had.
std::filesystem::path GetMakerTempDir();

// The client type stored under the client key (the user's first, then the machine's); -1 if none.
int GetClientType();
bool SetClientType(int client_type);
