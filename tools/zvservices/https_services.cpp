#include "tools/zvservices/https_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "tools/zvservices/pictures.h"
#include "utils/md5.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zvservices {
namespace {

using Clock = std::chrono::steady_clock;

// An answer that waits for its pace or for Release keeps one of these threads for as long as it
// waits.
constexpr size_t kWorkerThreads = 32;
// The server's limit for any body. JSON posts are further held to kJsonBodyLimit by ParseBody.
constexpr size_t kPayloadLimit = 64 * 1024 * 1024;  // the largest request body (uploads)
constexpr size_t kJsonBodyLimit = 1024 * 1024;      // the largest JSON request body
// The largest piece written per step when no rate limit applies.
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kRemotePathLimit = 1024;

constexpr char kClientUpdatePath[] = "/v3/pczuq_client_update";
constexpr char kPolicyPath[] = "/se_drm/pczuq_get_downloader_policy";
constexpr char kAppDetailPath[] = "/pc_zuq_client/pczuq_get_app_detail";
constexpr char kFeedbackGroupPath[] = "/pczuqopen/pczuq_recall";
constexpr char kUploadPath[] = "/upload/callback_log";
constexpr char kFeedbackJoinPath[] = "/feedback/join";
constexpr char kBusinessIdHeader[] = "Ual-Access-Businessid";

// kInteger accepts both signed and unsigned JSON integers, while kUnsigned accepts only the
// unsigned ones, so 5 passes both and -5 passes only kInteger.
enum class Kind { kString, kInteger, kUnsigned, kNumber, kObject, kArray };

bool HasKind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.is_string();
    case Kind::kInteger:
      return value.is_number_integer();
    case Kind::kUnsigned:
      return value.is_number_unsigned();
    case Kind::kNumber:
      return value.is_number();
    case Kind::kObject:
      return value.is_object();
    case Kind::kArray:
      return value.is_array();
  }
  return false;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "a string";
    case Kind::kInteger:
      return "an integer";
    case Kind::kUnsigned:
      return "an unsigned integer";
    case Kind::kNumber:
      return "a number";
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
  }
  return "?";
}

// Empty when `object` (named `where`) holds every member with its kind; else the reason.
std::string CheckMembers(const json& object, const std::string& where,
                         std::initializer_list<std::pair<const char*, Kind>> members) {
  if (!object.is_object()) return where + " is not a JSON object";
  for (const auto& [name, kind] : members) {
    const auto found = object.find(name);
    if (found == object.end()) return where + " lacks \"" + name + "\"";
    if (!HasKind(*found, kind)) return where + " \"" + name + "\" is not " + KindName(kind);
  }
  return {};
}

// A one-element array of strings, as the feedback group's conditions hold them.
std::string CheckRepStr(const json& condition, const std::string& where) {
  if (std::string reason = CheckMembers(condition, where, {{"repStr", Kind::kArray}}); !reason.empty()) return reason;
  const json& values = condition["repStr"];
  // Exactly one element, and a string: ["x"] passes, while [] and ["x", "y"] fail.
  if (values.size() != 1 || !values[0].is_string()) return where + " \"repStr\" is not one string";
  return {};
}

// Empty when `remote` may name a file under the uploads folder: relative, "/"-separated
// components that are neither empty, "." nor "..", no "\" and no NUL.
std::string CheckRemotePath(const std::string& remote) {
  if (remote.empty()) return "remote_path is missing";
  if (remote.size() > kRemotePathLimit) return "remote_path is too long";
  if (remote.find('\0') != std::string::npos) return "remote_path holds a NUL byte";
  if (remote.find('\\') != std::string::npos) return "remote_path holds a backslash";
  if (remote.front() == '/') return "remote_path is absolute";
  size_t start = 0;
  // Running to start == size makes a trailing "/" yield an empty last component, so "a/" fails
  // like "a//b".
  while (start <= remote.size()) {
    const size_t end = std::min(remote.find('/', start), remote.size());
    const std::string_view part(remote.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return "remote_path has an empty, \".\" or \"..\" component";
    start = end + 1;
  }
  return {};
}

std::string Md5Hex(const std::string& bytes) {
  utils::MD5Context context;
  utils::MD5Init(context);
  utils::MD5Update(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint8_t digest[16];
  if (!utils::MD5Final(digest, context)) throw std::runtime_error("MD5 failed");
  // Uppercase hexadecimal. Only the bad_md5 answers use this, and they digest other text, so the
  // digest never matches the archive.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// Writes `bytes` to `path`, replacing a file there; never follows a link at the last component.
bool WriteUpload(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && written == bytes.size();
}

// A resource served by GET and HEAD: a file or bytes held in memory.
struct Resource {
  // An empty `bytes` means the content is read from this file.
  fs::path file;      // used when `bytes` is empty
  std::string bytes;
  std::string type;
  // The default UINT64_MAX holds nothing back.
  uint64_t hold_from = UINT64_MAX;  // bytes from here on wait for the release
};

}  // namespace

// Shared by every handler thread. `resources` and `setup` are filled before listening starts and
// are only read afterwards; `mutex` guards `stopping` and `released`.
struct HttpsServices::State {
  HttpsSetup setup;
  JsonLines& requests;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  int port = 0;
  std::map<std::string, Resource> resources;

  std::mutex mutex;
  std::condition_variable stopped_cv;  // also wakes the held answers on Release
  bool stopping = false;
  bool released = false;

  State(HttpsSetup given, JsonLines& log) : setup(std::move(given)), requests(log) {}

  // Uses the port bound by Start, so URLs in answers name the actual port.
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port); }

  // The JSON body repeats the HTTP status as "code" and carries the reason as "msg", which Record
  // copies into the log.
  static void Fail(httplib::Response& response, int status, const std::string& reason) {
    response.status = status;
    response.set_content(json{{"code", status}, {"msg", reason}}.dump(), "application/json");
  }

  static void Answer(httplib::Response& response, const json& body) {
    response.status = 200;
    response.set_content(body.dump(), "application/json");
  }

  // Empty when a JSON post carries the headers of the installer's standard posts.
  static std::string CheckJsonPostHeaders(const httplib::Request& request) {
    if (request.get_header_value(kBusinessIdHeader) != "se_drm") return "Ual-Access-Businessid is not se_drm";
    // A standard post must come with no Content-Type header, or an empty one.
    if (!request.get_header_value("Content-Type").empty()) return "Content-Type is not empty";
    return {};
  }

  // The body of a JSON post as an object; empty with `reason` set when it is none.
  static std::optional<json> ParseBody(const httplib::Request& request, std::string& reason) {
    if (request.body.size() > kJsonBodyLimit) {
      reason = "body is too large";
      return std::nullopt;
    }
    // Parsed without exceptions; invalid text gives a discarded value. Whether the result is an
    // object is left to CheckMembers.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
      reason = "body is not JSON";
      return std::nullopt;
    }
    return body;
  }

  // Runs `answer` on the checked body of a standard JSON post.
  void JsonPost(const httplib::Request& request, httplib::Response& response,
                std::initializer_list<std::pair<const char*, Kind>> members,
                const std::function<json(const json&)>& answer) {
    std::string reason = CheckJsonPostHeaders(request);
    std::optional<json> body;
    if (reason.empty()) body = ParseBody(request, reason);
    if (body && reason.empty()) reason = CheckMembers(*body, "body", members);
    if (!reason.empty()) return Fail(response, 400, reason);
    Answer(response, answer(*body));
  }

  // One entry per archive. With bad_md5 each entry carries a digest of other text, so the client's
  // check of the download fails.
  json ClientUpdate() const {
    json components = json::array();
    for (const ComponentArchive& archive : setup.archives) {
      components.push_back({{"size", archive.size},
                            {"type", archive.type},
                            {"name", archive.name},
                            {"url", Base() + "/archives/" + archive.name + ".7z"},
                            {"md5", setup.bad_md5 ? Md5Hex("not the bytes of " + archive.name) : archive.md5},
                            {"version", archive.version}});
    }
    return {{"code", 0}, {"msg", "ok"}, {"data", {{"version", std::string(kClientVersion)}, {"components", components}}}};
  }

  json Policy() const {
    json data = {{"need_update", 0}, {"policy_id", 1}, {"supply_id", 1}, {"download_url", ""}};
    // Without an offered update, need_update stays 0 and the URL stays empty; with one, its URL,
    // MD5 and size are added.
    if (!setup.offer_update.empty()) {
      data["need_update"] = 1;
      data["download_url"] = Base() + "/offer/" + setup.offer_update.filename().string();
      data["md5"] = utils::GetFileMd5(setup.offer_update);
      std::error_code error;
      data["size"] = fs::file_size(setup.offer_update, error);
    }
    return {{"msg", "SUCCESS"}, {"data", data}};
  }

  json AppDetail(const json& body) const {
    // JsonPost has already checked that pkg_name is a string, so this conversion does not throw.
    const std::string package = body["pkg_name"];
    return {{"code", 0},
            {"msg", "ok"},
            {"data",
             {{"apps",
               {{package,
                 {{"pkg_name", package},
                  {"app_name", "Pavoli 演示应用"},
                  {"icon", Base() + "/icons/app.png"},
                  {"downloader_icon", Base() + "/icons/downloader.png"},
                  {"developer", "Zerivivo Demo"}}}}}}}};
  }

  // Unlike the standard posts, this one needs Content-Type application/json and the business id
  // zuqpcclient. Each check runs only when all earlier ones passed, so `body` is set wherever it
  // is dereferenced.
  void FeedbackGroup(const httplib::Request& request, httplib::Response& response) const {
    std::string reason;
    if (request.get_header_value("Content-Type") != "application/json") {
      reason = "Content-Type is not application/json";
    } else if (request.get_header_value(kBusinessIdHeader) != "zuqpcclient") {
      reason = "Ual-Access-Businessid is not zuqpcclient";
    }
    std::optional<json> body;
    if (reason.empty()) body = ParseBody(request, reason);
    if (body && reason.empty()) reason = CheckMembers(*body, "body", {{"condition", Kind::kObject}, {"reqHead", Kind::kObject}});
    if (reason.empty()) {
      reason = CheckMembers((*body)["condition"], "condition", {{"bid", Kind::kString}, {"listS", Kind::kObject}});
    }
    if (reason.empty() && (*body)["condition"]["bid"] != "zuqpcclient") reason = "condition \"bid\" is not zuqpcclient";
    if (reason.empty()) {
      const json& list = (*body)["condition"]["listS"];
      reason = CheckMembers(list, "listS", {{"error_code", Kind::kObject}, {"scene", Kind::kObject}});
      if (reason.empty()) reason = CheckRepStr(list["error_code"], "error_code");
      if (reason.empty()) reason = CheckRepStr(list["scene"], "scene");
    }
    if (reason.empty()) {
      reason = CheckMembers((*body)["reqHead"], "reqHead", {{"cmd", Kind::kString}, {"requestId", Kind::kString}});
    }
    if (reason.empty() && (*body)["reqHead"]["cmd"] != "RecallBbsFeedbackCfg") {
      reason = "reqHead \"cmd\" is not RecallBbsFeedbackCfg";
    }
    if (!reason.empty()) return Fail(response, 400, reason);
    // The group list travels as JSON text inside fieldS.content, so the answer holds it as a
    // string.
    const json group = json::array({{{"xk_number", 618033988}, {"xk_group_link", Base() + kFeedbackJoinPath}}});
    Answer(response, {{"queue", json::array({{{"items", json::array({{{"fieldS", {{"content", group.dump()}}}}})}}})}});
  }

  // An upload must carry no business-id header. It must be a multipart form with the three parts
  // named exactly as shown, and a remote_path that CheckRemotePath accepts. Only the "file" part
  // is stored, replacing any earlier upload at that path.
  void Upload(const httplib::Request& request, httplib::Response& response) const {
    std::string reason;
    const std::string remote = request.get_param_value("remote_path");
    if (request.has_header(kBusinessIdHeader)) {
      reason = "an upload carries no Ual-Access-Businessid";
    } else if (!request.is_multipart_form_data()) {
      reason = "not a multipart form";
    } else if (!request.has_file("cache-control:") || !request.has_file("content-type:") ||
               !request.has_file("file")) {
      reason = "the form lacks one of the parts \"cache-control:\", \"content-type:\", \"file\"";
    } else {
      reason = CheckRemotePath(remote);
    }
    if (!reason.empty()) return Fail(response, 400, reason);
    if (!WriteUpload(setup.uploads_dir / remote, request.get_file_value("file").content)) {
      return Fail(response, 500, "cannot store the upload");
    }
    Answer(response, {{"code", 0}, {"msg", "ok"}});
  }

  // Waits until `bytes` more may go out on a connection paced from `next`; false when stopping.
  bool WaitForTurn(size_t bytes, Clock::time_point& next) {
    std::unique_lock lock(mutex);
    if (setup.rate_limit == 0) return !stopping;
    const Clock::time_point now = Clock::now();
    next = std::max(next, now);
    const Clock::time_point turn = next;
    next += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(setup.rate_limit)));
    stopped_cv.wait_until(lock, turn, [this] { return stopping; });
    return !stopping;
  }

  // Waits until held bytes may go out; false when stopping.
  bool WaitForRelease() {
    // Both Release and Stop end this wait; a stop returns false.
    std::unique_lock lock(mutex);
    stopped_cv.wait(lock, [this] { return stopping || released; });
    return !stopping;
  }

  size_t ChunkBytes() const {
    if (setup.rate_limit == 0) return kChunkBytes;
    // Aims at about ten chunks per second, between 1 byte and 64 KiB. A rate of 200000 gives 20000
    // bytes; a rate of 5 gives 1 byte.
    return static_cast<size_t>(std::clamp<uint64_t>(setup.rate_limit / 10, 1, kChunkBytes));
  }

  // GET and HEAD of a resource, with a single byte range.
  void Serve(const httplib::Request& request, httplib::Response& response) {
    const auto found = resources.find(request.path);
    if (found == resources.end()) return Fail(response, 404, "no such resource");
    const Resource& resource = found->second;
    int fd = -1;
    uint64_t total = resource.bytes.size();
    if (resource.bytes.empty()) {
      fd = ::open(resource.file.c_str(), O_RDONLY | O_CLOEXEC);
      std::error_code error;
      total = fd >= 0 ? fs::file_size(resource.file, error) : 0;
      if (fd < 0 || error) {
        if (fd >= 0) ::close(fd);
        return Fail(response, 500, "cannot read the resource");
      }
    }
    uint64_t first = 0;
    // An empty resource gives first = last = 0 and, below, a length of 0.
    uint64_t last = total == 0 ? 0 : total - 1;
    response.status = 200;
    if (request.ranges.size() > 1) {
      if (fd >= 0) ::close(fd);
      return Fail(response, 416, "one range at a time");
    }
    if (request.ranges.size() == 1) {
      const auto [from, to] = request.ranges.front();
      bool ok = total > 0;
      // A suffix range: with total 1000, "bytes=-200" sends 800-999. A suffix longer than the
      // resource sends it all.
      if (from < 0) {  // the last `to` bytes
        ok = ok && to > 0;
        first = ok ? total - std::min<uint64_t>(total, static_cast<uint64_t>(to)) : 0;
      } else {
        first = static_cast<uint64_t>(from);
        // The end is clamped to the last byte, so "bytes=900-2000" of 1000 bytes sends 900-999.
        // "bytes=1000-" starts past the end and gets 416. Any range of an empty resource gets 416.
        if (to >= 0) last = std::min<uint64_t>(last, static_cast<uint64_t>(to));
        ok = ok && first <= last && first < total;
      }
      if (!ok) {
        if (fd >= 0) ::close(fd);
        response.set_header("Content-Range", "bytes */" + std::to_string(total));
        return Fail(response, 416, "range not satisfiable");
      }
      response.status = 206;
      response.set_header("Content-Range",
                          "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
    }
    const uint64_t length = total == 0 ? 0 : last - first + 1;
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("Content-Length", std::to_string(length));
    // Every file answer ends its connection, so that stopping never waits for an idle client.
    response.set_header("Connection", "close");
    // The provider may be copied, so the descriptor lives in a shared_ptr and is closed when the
    // last copy goes.
    auto file = std::shared_ptr<int>(new int(fd), [](int* descriptor) {
      if (*descriptor >= 0) ::close(*descriptor);
      delete descriptor;
    });
    response.set_content_provider(
        resource.type, [this, &resource, file, first, length](size_t, httplib::DataSink& sink) {
          // Pacing state belongs to this answer alone, so each connection gets its own rate.
          Clock::time_point next{};
          std::string chunk;
          for (uint64_t sent = 0; sent < length;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(ChunkBytes(), length - sent));
            const uint64_t at = first + sent;
            // A chunk is cut to end at hold_from, and later chunks wait for Release. With
            // hold_from 1000 and at 990, 10 bytes go out, and the chunk at 1000 waits.
            if (at >= resource.hold_from) {
              if (!WaitForRelease()) return false;
            } else {
              n = static_cast<size_t>(std::min<uint64_t>(n, resource.hold_from - at));
            }
            // Returning false ends the answer early, which closes the connection.
            if (!WaitForTurn(n, next)) return false;
            if (*file < 0) {
              chunk.assign(resource.bytes, static_cast<size_t>(first + sent), n);
            } else {
              chunk.resize(n);
              // pread reads at an explicit offset, so no shared file position is moved. A read
              // that gives nothing ends the answer.
              const ssize_t got = ::pread(*file, chunk.data(), n, static_cast<off_t>(first + sent));
              if (got <= 0) return false;
              chunk.resize(static_cast<size_t>(got));
            }
            // False when the client has gone; the loop then stops.
            if (!sink.write(chunk.data(), chunk.size())) return false;
            sent += chunk.size();
          }
          sink.done();
          return true;
        });
  }

  // Header names are lowercased, so the log does not depend on how the client cased them.
  // Multipart parts are logged by name, file name and size only. A body is logged as JSON when it
  // parses, otherwise as text. For failed answers, the "msg" is logged as "reason".
  void Record(const httplib::Request& request, const httplib::Response& response) {
    json line = {{"method", request.method}, {"path", request.path}, {"target", request.target},
                 {"status", response.status}};
    json headers = json::object();
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      headers[lower] = value;
    }
    line["headers"] = headers;
    if (!request.files.empty()) {
      json parts = json::array();
      for (const auto& [name, part] : request.files) {
        parts.push_back({{"name", name}, {"filename", part.filename}, {"size", part.content.size()}});
      }
      line["parts"] = parts;
    } else if (!request.body.empty()) {
      json body = json::parse(request.body, nullptr, false);
      line["body"] = body.is_discarded() ? json(request.body) : body;
    }
    if (response.status >= 400) {
      const json answer = json::parse(response.body, nullptr, false);
      if (answer.is_object() && answer.contains("msg")) line["reason"] = answer["msg"];
    }
    requests.Append(line);
  }

  // The service routes are registered before the ".*" patterns. A GET, PUT or DELETE of a service
  // path therefore gets wrong_method, and any other GET is served from `resources`.
  void Route() {
    httplib::SSLServer& s = *server;
    s.set_payload_max_length(kPayloadLimit);
    // A pool of kWorkerThreads for each task queue the server asks for.
    s.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // Runs after each request is answered and logs it.
    s.set_logger([this](const httplib::Request& request, const httplib::Response& response) { Record(request, response); });
    s.Post(kClientUpdatePath, [this](const httplib::Request& request, httplib::Response& response) {
      JsonPost(request, response,
               {{"env_info", Kind::kObject}, {"guid", Kind::kString}, {"oem_type", Kind::kInteger},
                {"scene", Kind::kInteger}, {"supply_channel", Kind::kUnsigned}},
               [this](const json&) { return ClientUpdate(); });
    });
    s.Post(kPolicyPath, [this](const httplib::Request& request, httplib::Response& response) {
      JsonPost(request, response,
               {{"env_info", Kind::kObject}, {"report_data", Kind::kString}, {"version", Kind::kString}},
               [this](const json&) { return Policy(); });
    });
    s.Post(kAppDetailPath, [this](const httplib::Request& request, httplib::Response& response) {
      JsonPost(request, response, {{"env_info", Kind::kObject}, {"pkg_name", Kind::kString}},
               [this](const json& body) { return AppDetail(body); });
    });
    s.Post(kFeedbackGroupPath,
           [this](const httplib::Request& request, httplib::Response& response) { FeedbackGroup(request, response); });
    s.Post(kUploadPath, [this](const httplib::Request& request, httplib::Response& response) { Upload(request, response); });
    const auto wrong_method = [](const httplib::Request& request, httplib::Response& response) {
      Fail(response, 400, "method " + request.method + " is not served here");
    };
    for (const char* path : {kClientUpdatePath, kPolicyPath, kAppDetailPath, kFeedbackGroupPath, kUploadPath}) {
      s.Get(path, wrong_method);
      s.Put(path, wrong_method);
      s.Delete(path, wrong_method);
    }
    s.Get(".*", [this](const httplib::Request& request, httplib::Response& response) { Serve(request, response); });
    s.Post(".*", [](const httplib::Request&, httplib::Response& response) { Fail(response, 404, "no such service"); });
  }

  void AddResources() {
    for (const ComponentArchive& archive : setup.archives) {
      Resource& resource = resources["/archives/" + archive.name + ".7z"];
      resource = {archive.path, "", "application/x-7z-compressed"};
      // Only the archive named hold_archive is held, from setup.hold_from.
      if (archive.name == setup.hold_archive) resource.hold_from = setup.hold_from;
    }
    if (!setup.offer_update.empty()) {
      resources["/offer/" + setup.offer_update.filename().string()] = {setup.offer_update, "", "application/octet-stream"};
    }
    resources["/icons/app.png"] = {{}, GradientPng(96, 96, 0x1565c0, 0x90caf9), "image/png"};
    resources["/icons/downloader.png"] = {{}, GradientPng(48, 48, 0x6a1b9a, 0xce93d8), "image/png"};
    // Three carousel pictures, served as /carousel/1.png to /carousel/3.png.
    const uint32_t colours[][2] = {{0x0d47a1, 0x80deea}, {0x1b5e20, 0xfff59d}, {0xb71c1c, 0xffcc80}};
    for (size_t i = 0; i < std::size(colours); ++i) {
      resources["/carousel/" + std::to_string(i + 1) + ".png"] = {{}, GradientPng(640, 300, colours[i][0], colours[i][1]),
                                                                 "image/png"};
    }
    resources[kFeedbackJoinPath] = {{}, "<!DOCTYPE html><html><body><h1>Zerivivo 反馈群 618033988</h1></body></html>\n",
                                    "text/html; charset=utf-8"};
  }
};

// Resources and routes are set up here, before Start can accept any connection. A certificate the
// server cannot use throws.
HttpsServices::HttpsServices(const standin::CertificateAuthority& ca, HttpsSetup setup, JsonLines& requests)
    : state_(std::make_unique<State>(std::move(setup), requests)) {
  const standin::ServerCredentials credentials = ca.IssueServerCert({"127.0.0.1", "localhost"});
  state_->server = std::make_unique<httplib::SSLServer>(credentials.cert.get(), credentials.key.get());
  if (!state_->server->is_valid()) throw std::runtime_error("cannot set up TLS for the HTTPS services");
  state_->AddResources();
  state_->Route();
}

HttpsServices::~HttpsServices() { Stop(); }

void HttpsServices::Start() {
  httplib::SSLServer& server = *state_->server;
  const int port = state_->setup.port;
  // Port 0 picks any free port. Binding a given port that fails yields -1, and any result not
  // above 0 throws.
  state_->port = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (state_->port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1 port " + std::to_string(port));
  // listen_after_bind blocks, so it runs on its own thread, which Stop joins.
  state_->listener = std::thread([this] { state_->server->listen_after_bind(); });
}

std::string HttpsServices::BaseUrl() const { return state_->Base(); }

// `released` is never reset, so every held answer from now on goes out at once.
void HttpsServices::Release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->stopped_cv.notify_all();
}

// `stopping` is set under the lock before the notify, so pacing and release waits return false and
// their answers end. The server and the listener thread are stopped after that. The destructor
// calls this too.
void HttpsServices::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopped_cv.notify_all();
  state_->server->stop();
  if (state_->listener.joinable()) state_->listener.join();
}

}  // namespace zvservices
