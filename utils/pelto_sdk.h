#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

// The device id of the maker's device-id library (libpelto.so, beside the program), cached in the
// installed client's "Pel36" value so that later runs and the client read it without the library.

// The one process-wide owner of the loaded library. It initialises the library once with the
// program's app key and asks it for the id until one answer has filled the id buffer. The
// library, once loaded, stays loaded until the process ends.
class PeltoSdk {
 public:
  static constexpr size_t kIdBufferSize = 70;

  // Results of LoadDll and Init.
  enum Error : int {
    kOk = 0,
    kNoExePath = 1,        // the executable's own path is unavailable
    kExePathNoFolder = 2,  // the executable's path has no "/"
    kNoLibrary = 3,        // libpelto.so does not exist in the chosen folder
    kLoadFailed = 4,       // the file cannot be opened or dlopen fails
    kNoInitExport = 5,     // the library has no export "a1"
    kInitFailed = 6,       // "a1" answered non-zero
    kUnsafeLibrary = 7,    // not a regular file owned by root or this user, or writable by others
  };

  static PeltoSdk& Instance();

  // Loads libpelto.so from `folder`, or from the executable's folder when `folder` is empty.
  // Once a library is loaded it is the answer, whatever the folder. Sets *error to an Error.
  void* LoadDll(int* error, const wchar_t* folder);

  // `text` escaped for the inside of a JSON string (see the .cpp for the exact rules).
  static std::string JsonEscape(const std::string& text);
  // A JSON object of the entries, in the map's order; "{}" for none.
  static std::string MapToJson(const std::map<std::string, std::string>& params);

  // Loads the library from `folder` (as LoadDll) and initialises it with the app key and the
  // parameters. kOk at once when already initialised.
  int Init(std::map<std::string, std::string> params, const wchar_t* folder);

  // The id buffer: the device id as NUL-terminated text, empty when none is known yet. Asks the
  // library while the buffer is empty and the library is initialised.
  const char* GetDeviceId();

 private:
  PeltoSdk() = default;

  std::atomic<bool> initialized_{false};
  std::mutex init_mutex_;
  std::mutex id_mutex_;
  void* module_ = nullptr;                // written under init_mutex_ before initialized_
  std::array<char, kIdBufferSize> id_{};  // written under id_mutex_; always NUL-terminated
  std::string app_key_;                   // written under init_mutex_ before initialized_
};

// Initialises the library once per process: from utils::GetModuleDirectory, then from the
// executable's folder. A failure is not remembered: the next call tries again.
bool InitPeltoSdk();

// The device id: the cached "Pel36" value when there is one (the library is then not loaded),
// else the library's answer, which is cached when not empty. Empty when there is none.
std::string GetPeltoDeviceId();
