#include "utils/pelto_sdk.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/devid/library_loader.h"
#include "platform/devid/pelto.h"
#include "utils/client_paths.h"
#include "utils/processes.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

// The program's key at the maker's device-id and reporting services (a build setting).
constexpr char kAppKey[] = ZV_APP_KEY;
static_assert(sizeof(kAppKey) == 17, "ZV_APP_KEY must be 16 characters");

bool NeedsEscape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '"' || c == '\\' || (byte >= 0x01 && byte <= 0x1F);
}

}  // namespace

PeltoSdk& PeltoSdk::Instance() {
  // Never destroyed: the library stays loaded until the process ends.
  static PeltoSdk* const instance = new PeltoSdk();
  return *instance;
}

void* PeltoSdk::LoadDll(int* error, const wchar_t* folder) {
  if (module_ != nullptr) {
    *error = kOk;
    return module_;
  }

  fs::path dir;
  if (folder != nullptr && folder[0] != L'\0') {
    dir = utils::WideToUtf8(folder);
  } else {
    std::error_code ec;
    const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec || exe.empty()) {
      *error = kNoExePath;
      return nullptr;
    }
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
      *error = kExePathNoFolder;
      return nullptr;
    }
    dir = exe.substr(0, std::max<size_t>(slash, 1));
  }

  // The library is looked up by name in a folder the program trusts: a link there is followed.
  const platform::devid::LoadedLibrary loaded =
      platform::devid::LoadCheckedLibrary(dir / kPeltoLibraryName, /*follow_links=*/true, RTLD_NOW | RTLD_LOCAL);
  switch (loaded.error) {
    case platform::devid::LoadError::kOk: *error = kOk; break;
    case platform::devid::LoadError::kNotFound: *error = kNoLibrary; break;
    case platform::devid::LoadError::kUnsafe: *error = kUnsafeLibrary; break;
    default: *error = kLoadFailed; break;
  }
  module_ = loaded.handle;
  return module_;
}

// An empty text, or one without '"', '\' and bytes 0x01-0x1F, comes back unchanged. Otherwise the
// text is rebuilt up to its first NUL: the usual short escapes, \u00XX for the other control
// bytes, every other byte (also 0x80 and above) as it is.
std::string PeltoSdk::JsonEscape(const std::string& text) {
  if (std::none_of(text.begin(), text.end(), NeedsEscape)) return text;
  std::string escaped;
  for (const char c : text) {
    if (c == '\0') break;
    switch (c) {
      case '\b': escaped += "\\b"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\f': escaped += "\\f"; break;
      case '\r': escaped += "\\r"; break;
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      default:
        if (NeedsEscape(c)) {
          escaped += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string PeltoSdk::MapToJson(const std::map<std::string, std::string>& params) {
  std::string json = "{";
  for (const auto& [key, value] : params) {
    if (json.size() > 1) json += ",";
    json += fmt::format("\"{}\":\"{}\"", JsonEscape(key), JsonEscape(value));
  }
  return json + "}";
}

int PeltoSdk::Init(std::map<std::string, std::string> params, const wchar_t* folder) {
  std::lock_guard lock(init_mutex_);
  if (initialized_) return kOk;

  int error = kOk;
  if (LoadDll(&error, folder) == nullptr) return error;
  const auto init = reinterpret_cast<PeltoInitFn>(::dlsym(module_, "a1"));
  if (init == nullptr) return kNoInitExport;
  const std::string json = params.empty() ? std::string() : MapToJson(params);
  if (init(kAppKey, 0, "", json.c_str(), "", false) != 0) return kInitFailed;
  app_key_ = kAppKey;
  initialized_ = true;
  return kOk;
}

const char* PeltoSdk::GetDeviceId() {
  std::lock_guard lock(id_mutex_);
  if (initialized_ && id_[0] == '\0' && module_ != nullptr) {
    const auto device_id = reinterpret_cast<PeltoDeviceIdFn>(::dlsym(module_, "b"));
    std::array<char, kIdBufferSize> answer{};
    // An answer that fills the buffer without a NUL is no text and is not taken.
    if (device_id != nullptr && device_id(app_key_.c_str(), answer.data(), static_cast<int>(answer.size())) == 0 &&
        std::memchr(answer.data(), '\0', answer.size()) != nullptr) {
      id_ = answer;
    }
  }
  return id_.data();
}

bool InitPeltoSdk() {
  static std::mutex mutex;
  static bool initialized = false;
  std::lock_guard lock(mutex);
  if (initialized) return true;

  PeltoSdk& sdk = PeltoSdk::Instance();
  int result = sdk.Init({}, utils::GetModuleDirectory().c_str());
  if (result != PeltoSdk::kOk) result = sdk.Init({}, L"");
  initialized = result == PeltoSdk::kOk;
  return initialized;
}

std::string GetPeltoDeviceId() {
  const ClientPaths& paths = ClientPaths::Instance();
  std::string id = paths.GetPel36();
  if (!id.empty()) return id;
  if (!InitPeltoSdk()) return {};

  {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const char* buffer = PeltoSdk::Instance().GetDeviceId();
    id.assign(buffer, strnlen(buffer, PeltoSdk::kIdBufferSize));
  }
  if (!id.empty()) paths.SetPel36(id);
  return id;
}
