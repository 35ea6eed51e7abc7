// zvservices, the local stand-in services, in its own process: the installer's own clients
// against it (client update, self-update policy and download, event reports), the other
// endpoints through plain requests read the way their callers read them, malformed requests,
// ranges, the upload path rules, and the failure options.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/spawn.h"
#include "reporting/event_reporter.h"
#include "reporting/report_setup.h"
#include "src/impl/client_update_request.h"
#include "src/impl/http/curl_download.h"
#include "src/impl/http/curl_post.h"
#include "src/impl/http/curl_upload.h"
#include "src/tool/self_update.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/support/sandbox.h"
#include "tests/support/zvservices_process.h"
#include "tools/standin/certificate_authority.h"
#include "utils/client_paths.h"
#include "utils/md5.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The one limit on every wait in this file: polling the events file, waiting for the held
// download, and waiting for the process to exit after SIGTERM.
constexpr std::chrono::seconds kBound{60};  // generous: only a hang reaches it

// Reads the whole file as raw bytes; a file that can't be opened yields an empty string because
// the failed stream gives an empty iterator range.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Truncates and writes in binary mode through a temporary stream, which is flushed and closed at
// the end of the statement; a failed write is not reported.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One JSON value per line of a JSON-lines file; a missing file gives an empty vector, and any line
// that is not complete JSON makes json::parse throw, which fails the calling test.
std::vector<json> JsonLines(const fs::path& path) {
  std::vector<json> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(json::parse(line));
  return lines;
}

// ASCII lowercasing through unsigned char, so bytes above 0x7F never reach std::tolower as
// negative values; used so hex MD5 digests compare regardless of letter case.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The CA every instance of the test serves with (--ca-cert, --ca-key), so that the process's
// clients trust them all.
std::vector<std::string> CaOptions() {
  // A function-local static is initialised once per process, so the CA is generated only once and
  // every Services instance, including those a test builds itself, gets the same certificate and
  // key paths.
  static const std::vector<std::string> options = [] {
    // The CA object lives only inside this lambda; only the two PEM files written below outlive
    // it.
    const standin::CertificateAuthority ca("ZvServices Test CA");
    const fs::path cert = testsupport::SandboxDir() / "services-ca.pem";
    const fs::path key = testsupport::SandboxDir() / "services-ca.key";
    WriteFile(cert, ca.CertPem());
    WriteFile(key, ca.KeyPem());
    return std::vector<std::string>{"--ca-cert", cert.string(), "--ca-key", key.string()};
  }();
  return options;
}

// One zvservices process serving the demo's archives with the recorder as their program, under
// the CA that every instance of the test shares.
class Services : public testsupport::ZvServicesProcess {
 public:
  // The state folder and per-test options pass through to the process base, with the demo program
  // and CA options put in front.
  Services(const fs::path& state, const std::vector<std::string>& options)
      : ZvServicesProcess(state, WithCommonOptions(options)) {}

  // An HTTPS client that trusts only the services' CA.
  std::unique_ptr<httplib::SSLClient> Client() const {
    // Takes the port as the digits after the last colon of Base(), e.g. a base ending in ":8443"
    // gives 8443; std::stoi throws if nothing numeric follows the colon.
    const std::string base = Base();
    const int port = std::stoi(base.substr(base.rfind(':') + 1));
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    // at() throws if the process environment has no ZERIVIVO_CA_FILE; with verification on, the
    // client accepts only certificates that chain to that file.
    client->set_ca_cert_path(env().at("ZERIVIVO_CA_FILE").c_str());
    client->enable_server_certificate_verification(true);
    return client;
  }

 private:
  // Argument order is fixed: --zvdemo with the recorder first, then the shared CA pair, then the
  // caller's options.
  static std::vector<std::string> WithCommonOptions(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--zvdemo", ZV_RECORDER_PATH};
    for (const std::string& option : CaOptions()) args.push_back(option);
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
};

// Created in ServicesEnvironment::SetUp before any test runs and deleted in TearDown; tests that
// start their own Services instance leave it alone.
Services* g_services = nullptr;


// The services of most tests, made the process's services before anything reads the settings,
// with an installer on offer.
class ServicesEnvironment : public testing::Environment {
 public:
  // The offered installer is 300000 'n' bytes plus "end", 300003 bytes in all; it must exist
  // before the services start because its path is passed as --offer-update.
  void SetUp() override {
    const fs::path offer = testsupport::SandboxDir() / "new-installer.bin";
    WriteFile(offer, std::string(300000, 'n') + "end");
    g_services = new Services(testsupport::SandboxDir() / "services", {"--offer-update", offer.string()});
    // The overwrite flag 1 replaces any value inherited from the parent environment, so the client
    // code in this process talks to this instance.
    for (const auto& [name, value] : g_services->env()) setenv(name.c_str(), value.c_str(), 1);
    ClientPaths::Instance().Init(L"Zerivivo");
    machine_ = std::make_unique<testsupport::CurrentFakeMachine>("services-machine");
    InitReport();
  }
  // Undoes SetUp in reverse: reporting is shut down while the services are still running, then the
  // fake machine, then the services process.
  void TearDown() override {
    UninitReport();
    machine_.reset();
    delete g_services;
    g_services = nullptr;
  }

 private:
  std::unique_ptr<testsupport::CurrentFakeMachine> machine_;
};
// Registration runs during static initialisation; gtest owns the environment from here on and
// calls SetUp before the first test. The constant exists only so the call can run at namespace
// scope.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new ServicesEnvironment);

// Unpacks `archive` with the 7z tool into `folder`.
void Unpack(const fs::path& archive, const fs::path& folder) {
  platform::process::StartOptions start;
  // Standard output of 7z goes to /dev/null; the parent's descriptor is closed as soon as Start
  // returns.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  start.stdout_fd = null_fd;
  // -y answers every prompt with yes, and -o takes the output folder with no space before it, as
  // 7z expects.
  auto started = platform::process::Start("7z", {"x", "-y", "-o" + folder.string(), archive.string()}, start);
  ::close(null_fd);
  // A fatal assertion here only returns from Unpack, so the caller carries on and its later checks
  // on the folder fail as well.
  ASSERT_EQ(started.error, 0);
  ASSERT_EQ(started.child.Wait(), 0);
}

// Relative paths of regular files only; folders are skipped, so empty folders never show, and the
// sorted set compares directly with an expected set.
std::set<std::string> FilesUnder(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

// Each listed archive is fetched, checked against its listed size and MD5, unpacked, and its file
// set, Setup.exe and manifest compared with what the demo program should produce.
TEST(ZvServices, TheClientUpdateAnswerListsArchivesThatHoldTheDemoProgramAndItsManifest) {
  const std::optional<ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->components.size(), 3u);
  const fs::path work = testsupport::MakeTestDir("client-update");
  const std::string demo = ReadFile(ZV_RECORDER_PATH);
  for (size_t i = 0; i < info->components.size(); ++i) {
    const data::Component& component = info->components[i];
    SCOPED_TRACE(component.name);
    // Types must run 1, 2, 3 in listed order, e.g. the third component has type 3.
    EXPECT_EQ(static_cast<int>(component.type), static_cast<int>(i + 1));
    // rfind with position 0 checks only position 0, so this is a starts-with test: every URL must
    // lie under this instance's base.
    EXPECT_EQ(component.url.rfind(g_services->Base() + "/", 0), 0u) << component.url;
    const fs::path archive = work / (component.name + ".7z");
    const http::HttpResponse response = http::CurlDownload(component.url, archive);
    ASSERT_EQ(response.http_code, 200);
    EXPECT_EQ(fs::file_size(archive), component.size);
    EXPECT_EQ(Lower(utils::GetFileMd5(archive)), Lower(component.md5));

    const fs::path unpacked = work / component.name;
    Unpack(archive, unpacked);
    std::set<std::string> expected = {"Setup.exe", "zvdemo", "zvdemo-manifest.json"};
    json copies = json::array();
    // Only the type 1 product carries the four extra executables and the icon; two executables are
    // copied to Application/<version>, the other two to Application.
    if (component.type == 1) {
      const std::string version = component.version;
      EXPECT_EQ(version, info->version);
      for (const char* name : {"DuroviraZuraz.exe", "Zerivivo.exe", "DirizavuRerivare.exe", "Uninstall.exe"}) {
        expected.insert(name);
      }
      expected.insert("resources/icon/apk.ico");
      copies = {{{"file", "DuroviraZuraz.exe"}, {"to", "Application/" + version}},
                {{"file", "Zerivivo.exe"}, {"to", "Application/" + version}},
                {{"file", "DirizavuRerivare.exe"}, {"to", "Application"}},
                {{"file", "Uninstall.exe"}, {"to", "Application"}}};
    }
    EXPECT_EQ(FilesUnder(unpacked), expected);
    // Setup.exe must be the recorder byte for byte and keep the owner execute bit after packing
    // and unpacking.
    EXPECT_EQ(ReadFile(unpacked / "Setup.exe"), demo);
    EXPECT_EQ(fs::status(unpacked / "Setup.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    const json manifest = json::parse(ReadFile(unpacked / "zvdemo-manifest.json"));
    // The whole manifest must match; exit_code is 0 because this instance was started without
    // --setup-exit.
    EXPECT_EQ(manifest, (json{{"component", component.name}, {"type", static_cast<int>(component.type)},
                              {"version", component.version}, {"exit_code", 0}, {"copies", copies}}));
  }
}

TEST(ZvServices, TheDownloaderPolicyOffersTheGivenInstallerWhichTheSelfUpdateFetches) {
  // The policy must offer an update because SetUp passed --offer-update; Update then has to fetch
  // the offered file.
  ASSERT_TRUE(IsNeedSelfUpdate());
  EXPECT_TRUE(Update());
  const std::vector<json> requests = JsonLines(g_services->state() / "requests.jsonl");
  bool fetched = false;
  for (const json& request : requests) {
    // A single matching log line is enough; every other logged request, including those of earlier
    // tests, is ignored.
    fetched = fetched || (request["path"] == "/offer/new-installer.bin" && request["status"] == 200);
  }
  EXPECT_TRUE(fetched);
}

TEST(ZvServices, ReportedEventsArriveInTheEventsFile) {
  // The value holds '=' and '&', so the check below shows they travel percent-encoded instead of
  // splitting the parameters.
  EventReporter::Instance().ReportEvent("zvservices_probe", {{"probe", "a=b&c"}});
  // Another process writes the file: look until the event is there.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  json found;
  // Rereads the whole file on each pass and keeps the last matching event; passes are 20 ms apart
  // until kBound runs out.
  while (found.is_null() && std::chrono::steady_clock::now() < deadline) {
    for (const json& event : JsonLines(g_services->state() / "events.jsonl")) {
      if (event["event_code"] == "zvservices_probe") found = event;
    }
    if (found.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(found.is_null());
  EXPECT_FALSE(found.contains("error")) << found.dump();
  EXPECT_EQ(found["params"]["probe"], "a%3Db%26c");  // as sent: escaped
  EXPECT_EQ(found["params"]["event_code"], "zvservices_probe");
}

TEST(ZvServices, AppDetailFeedbackGroupAndPicturesAnswerAsTheirCallersReadThem) {
  const std::string base = g_services->Base();
  const http::HttpResponse detail =
      http::CurlPostJson(base + "/pc_zuq_client/pczuq_get_app_detail", json{{"env_info", json::object()}, {"pkg_name", "com.demo.app"}}.dump());
  ASSERT_EQ(detail.http_code, 200) << detail.body;
  const json app = json::parse(detail.body)["data"]["apps"]["com.demo.app"];
  EXPECT_EQ(app["pkg_name"], "com.demo.app");
  EXPECT_TRUE(app["app_name"].is_string());
  const fs::path icon = testsupport::MakeTestDir("pictures") / "icon.png";
  // Both icon URLs from the answer plus carousel pictures 1 and 3 must download with 200, and each
  // must begin with the eight-byte PNG signature.
  for (const std::string& url : {app["icon"].get<std::string>(), app["downloader_icon"].get<std::string>(),
                                base + "/carousel/1.png", base + "/carousel/3.png"}) {
    ASSERT_EQ(http::CurlDownload(url, icon).http_code, 200) << url;
    EXPECT_EQ(ReadFile(icon).substr(0, 8), "\x89PNG\r\n\x1a\n") << url;
  }

  // The recall body nests condition.listS and reqHead; the cmd must be RecallBbsFeedbackCfg, since
  // the malformed cases show another command gets 400.
  const json body = {{"condition",
                      {{"bid", "zuqpcclient"},
                       {"listS", {{"error_code", {{"repStr", {"0"}}}}, {"scene", {{"repStr", {"installer"}}}}}}}},
                     {"reqHead", {{"cmd", "RecallBbsFeedbackCfg"}, {"requestId", "0F0F"}}}};
  const auto client = g_services->Client();
  const httplib::Headers headers = {{"Ual-Access-Businessid", "zuqpcclient"}};
  // Posted with the application/json type, which this endpoint requires: the same path without it
  // is refused in the malformed test.
  const auto group = client->Post("/pczuqopen/pczuq_recall", headers, body.dump(), "application/json");
  ASSERT_TRUE(group);
  ASSERT_EQ(group->status, 200) << group->body;
  // The content field is itself a JSON string, so it is parsed a second time after the outer body.
  const json content = json::parse(json::parse(group->body)["queue"][0]["items"][0]["fieldS"]["content"].get<std::string>());
  EXPECT_TRUE(content[0]["xk_number"].is_number());
  // The group link must point at the loopback host over HTTPS, i.e. at something these services
  // serve.
  EXPECT_EQ(content[0]["xk_group_link"].get<std::string>().rfind("https://127.0.0.1:", 0), 0u);
}

TEST(ZvServices, MalformedRequestsGet400WithTheReasonAndAreRecorded) {
  // A valid update request; each case below changes a single thing about it, and the "good" case
  // proves that unchanged request passes.
  const json update = {{"env_info", json::object()}, {"guid", "g"}, {"oem_type", 0}, {"scene", 2}, {"supply_channel", 7}};
  const httplib::Headers se_drm = {{"Ual-Access-Businessid", "se_drm"}};
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    std::string content_type;
    int status;
  };
  // Variants of the valid request: guid removed, scene as the string "2" instead of a number,
  // supply_channel negative.
  json no_guid = update;
  no_guid.erase("guid");
  json text_scene = update;
  text_scene["scene"] = "2";
  json negative_channel = update;
  negative_channel["supply_channel"] = -1;
  // Sixteen cases: one 200, one 404 and fourteen 400s; the update endpoint also refuses any
  // Content-Type and the GET method.
  const std::vector<Case> cases = {
      {"good", "POST", "/v3/pczuq_client_update", se_drm, update.dump(), "", 200},
      {"no business id", "POST", "/v3/pczuq_client_update", {}, update.dump(), "", 400},
      {"other business id", "POST", "/v3/pczuq_client_update", {{"Ual-Access-Businessid", "x"}}, update.dump(), "", 400},
      {"a content type", "POST", "/v3/pczuq_client_update", se_drm, update.dump(), "application/json", 400},
      {"not JSON", "POST", "/v3/pczuq_client_update", se_drm, "{\"guid\":", "", 400},
      {"not an object", "POST", "/v3/pczuq_client_update", se_drm, "[1]", "", 400},
      {"no guid", "POST", "/v3/pczuq_client_update", se_drm, no_guid.dump(), "", 400},
      {"scene as text", "POST", "/v3/pczuq_client_update", se_drm, text_scene.dump(), "", 400},
      {"negative channel", "POST", "/v3/pczuq_client_update", se_drm, negative_channel.dump(), "", 400},
      {"GET", "GET", "/v3/pczuq_client_update", se_drm, "", "", 400},
      {"policy without version", "POST", "/se_drm/pczuq_get_downloader_policy", se_drm,
       json{{"env_info", json::object()}, {"report_data", ""}}.dump(), "", 400},
      {"app detail without name", "POST", "/pc_zuq_client/pczuq_get_app_detail", se_drm,
       json{{"env_info", json::object()}}.dump(), "", 400},
      {"feedback without JSON type", "POST", "/pczuqopen/pczuq_recall", {{"Ual-Access-Businessid", "zuqpcclient"}},
       "{}", "", 400},
      {"feedback with another command", "POST", "/pczuqopen/pczuq_recall", {{"Ual-Access-Businessid", "zuqpcclient"}},
       json{{"condition", {{"bid", "zuqpcclient"}, {"listS", {{"error_code", {{"repStr", {"0"}}}}, {"scene", {{"repStr", {"a"}}}}}}}},
            {"reqHead", {{"cmd", "Other"}, {"requestId", "1"}}}}.dump(),
       "application/json", 400},
      {"upload not multipart", "POST", "/upload/callback_log?remote_path=a.7z", {}, "bytes", "text/plain", 400},
      {"unknown path", "GET", "/nothing/here", {}, "", "", 404},
  };
  const auto client = g_services->Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    std::string answer;
    // GETs go through httplib; POSTs go through CurlPost so that the header lines are exactly the
    // ones listed.
    if (c.method == "GET") {
      const httplib::Result result = client->Get(c.path.c_str(), c.headers);
      ASSERT_TRUE(result);
      status = result->status;
      answer = result->body;
    } else {
      // libcurl, which sends exactly the header lines given ("Content-Type:" alone: none).
      curl_slist* lines = curl_slist_append(nullptr, ("Content-Type: " + c.content_type).c_str());
      // Case headers follow the Content-Type line, one "name: value" line each.
      for (const auto& [name, value] : c.headers) lines = curl_slist_append(lines, (name + ": " + value).c_str());
      const http::HttpResponse response = http::CurlPost(g_services->Base() + c.path, lines, c.body);
      // The header list is freed only after CurlPost has returned, since libcurl reads it during
      // the transfer.
      curl_slist_free_all(lines);
      status = static_cast<int>(response.http_code);
      answer = response.body;
    }
    EXPECT_EQ(status, c.status) << answer;
    // Every refusal must answer with JSON holding a non-empty msg; json::parse throws if the body
    // is not JSON.
    if (c.status == 400) {
      EXPECT_FALSE(json::parse(answer)["msg"].get<std::string>().empty());
    }
  }
  // Counts logged 400s that record both a reason and the request headers; at least fourteen, the
  // number of 400 cases above, since other tests add lines to the same log.
  size_t refusals = 0;
  for (const json& request : JsonLines(g_services->state() / "requests.jsonl")) {
    if (request["status"] == 400) refusals += request.contains("reason") && request.contains("headers") ? 1 : 0;
  }
  EXPECT_GE(refusals, 14u);
}

TEST(ZvServices, ArchivesAnswerSingleRangesAndHead) {
  const std::optional<ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info.has_value());
  // The product is the first component; its archive is read straight from the instance's state
  // folder so the ranges can be checked against the real bytes.
  const data::Component& product = info->components.front();
  const std::string bytes = ReadFile(g_services->state() / "archives" / (product.name + ".7z"));
  ASSERT_EQ(bytes.size(), product.size);
  const std::string path = "/archives/" + product.name + ".7z";
  const std::string total = std::to_string(bytes.size());
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"", 200, "", bytes},
      {"bytes=0-9", 206, "bytes 0-9/" + total, bytes.substr(0, 10)},
      {"bytes=-5", 206, "bytes " + std::to_string(bytes.size() - 5) + "-" + std::to_string(bytes.size() - 1) + "/" + total,
       bytes.substr(bytes.size() - 5)},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(bytes.size() - 1) + "/" + total, bytes.substr(100)},
      {"bytes=" + total + "-", 416, "bytes */" + total, ""},
  };
  const auto client = g_services->Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    const httplib::Result result = client->Get(path.c_str(), headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // get_header_value returns an empty string when the header is absent, which is what the
    // no-range case expects.
    EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
    // The body of a 416 answer is not checked.
    if (c.status != 416) {
      EXPECT_EQ(result->body, c.body);
    }
  }
  // HEAD must report the full length and byte ranges just like a GET of the whole archive.
  const httplib::Result head = client->Head(path.c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), total);
  EXPECT_EQ(head->get_header_value("Accept-Ranges"), "bytes");
}

TEST(ZvServices, UploadsLandUnderTheUploadsFolderOnlyAtSafePaths) {
  const fs::path work = testsupport::MakeTestDir("uploads");
  const fs::path bundle = work / "bundle.7z";
  WriteFile(bundle, "diagnosis bundle");
  const fs::path uploads = g_services->state() / "uploads";
  struct Case {
    std::string query;  // as it goes on the wire
    int status;
  };
  // Only the first, plain nested path may be stored; the others try a parent step, an absolute
  // path, backslashes, a doubled slash, a dot segment, a NUL byte, or no path at all, with %2F,
  // %5C and %00 decoded on the server.
  const std::vector<Case> cases = {
      {"zerivivo/diagnosis/2024/05/06/dev/1234.7z", 200},
      {"..%2Fescape.7z", 400},
      {"a/../../escape.7z", 400},
      {"%2Fescape.7z", 400},
      {"a%5C..%5Cescape.7z", 400},
      {"a//escape.7z", 400},
      {"./escape.7z", 400},
      {"escape%00.7z", 400},
      {"", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const http::HttpResponse response =
        http::CurlUploadFile(g_services->Base() + "/upload/callback_log?remote_path=" + c.query, bundle);
    EXPECT_EQ(response.http_code, c.status);
  }
  // The accepted upload holds exactly the sent bytes, and the uploads folder holds nothing else,
  // so no refused case wrote even part of a file.
  EXPECT_EQ(ReadFile(uploads / "zerivivo/diagnosis/2024/05/06/dev/1234.7z"), "diagnosis bundle");
  EXPECT_EQ(FilesUnder(uploads), (std::set<std::string>{"zerivivo/diagnosis/2024/05/06/dev/1234.7z"}));
  // Places an escape could land: the state folder, its parent, the root, and an "a" folder that
  // the "a/..." cases could have created.
  for (const fs::path& outside : {g_services->state() / "escape.7z", g_services->state().parent_path() / "escape.7z",
                                  fs::path("/escape.7z"), uploads / "a"}) {
    EXPECT_FALSE(fs::exists(outside)) << outside;
  }
}

TEST(ZvServices, FailureOptionsShapeTheAnswersAndSigtermEndsTheProgram) {
  // A separate instance with its own state folder, so the shared services keep their normal
  // answers.
  Services failing(testsupport::MakeTestDir("failing"), {"--bad-md5", "--setup-exit", "5", "--rate-limit", "64M"});
  const json update = {{"env_info", json::object()}, {"guid", "g"}, {"oem_type", 0}, {"scene", 2}, {"supply_channel", 7}};
  const http::HttpResponse answer = http::CurlPostJson(failing.Base() + "/v3/pczuq_client_update", update.dump());
  ASSERT_EQ(answer.http_code, 200) << answer.body;
  const json components = json::parse(answer.body)["data"]["components"];
  ASSERT_EQ(components.size(), 3u);
  const fs::path unpacked = failing.state() / "unpacked";
  for (const json& component : components) {
    // Archives are read from this instance's state folder rather than downloaded.
    const fs::path archive = failing.state() / "archives" / (component["name"].get<std::string>() + ".7z");
    const std::string md5 = component["md5"];
    // --bad-md5 must still list a well-formed 32-digit hex digest, just not the archive's own.
    EXPECT_EQ(md5.size(), 32u);
    EXPECT_EQ(md5.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << md5;
    EXPECT_NE(Lower(md5), Lower(utils::GetFileMd5(archive)));
    Unpack(archive, unpacked / component["name"].get<std::string>());
    // --setup-exit 5 is written into each component's manifest as exit_code 5.
    EXPECT_EQ(json::parse(ReadFile(unpacked / component["name"].get<std::string>() / "zvdemo-manifest.json"))["exit_code"], 5);
  }
  const http::HttpResponse policy =
      http::CurlPostJson(failing.Base() + "/se_drm/pczuq_get_downloader_policy",
                         json{{"env_info", json::object()}, {"report_data", ""}, {"version", "1.0.0.0"}}.dump());
  ASSERT_EQ(policy.http_code, 200) << policy.body;
  // Without --offer-update the policy answers with need_update 0 and an empty download URL.
  EXPECT_EQ(json::parse(policy.body)["data"],
            (json{{"need_update", 0}, {"policy_id", 1}, {"supply_id", 1}, {"download_url", ""}}));

  ASSERT_TRUE(failing.child().Signal(SIGTERM));
  // WaitFor gives an empty optional on timeout, which differs from optional(0), so a hang and a
  // nonzero exit both fail.
  EXPECT_EQ(failing.child().WaitFor(kBound), std::optional<int>(0));
}

TEST(ZvServices, ProductNameRenamesTheListedProductAndHoldKeepsItsBytesBackUntilSigusr1) {
  // The same name is given to --product-name and used as the --hold target, so the hold applies to
  // the renamed product.
  const std::string name(300, 'p');  // longer than a file name may be
  // Must match the ":1000" offset given with --hold.
  constexpr size_t kHeldAt = 1000;
  Services shaped(testsupport::MakeTestDir("shaped"), {"--product-name", name, "--hold", name + ":1000"});
  const json update = {{"env_info", json::object()}, {"guid", "g"}, {"oem_type", 0}, {"scene", 2}, {"supply_channel", 7}};
  const http::HttpResponse answer = http::CurlPostJson(shaped.Base() + "/v3/pczuq_client_update", update.dump());
  ASSERT_EQ(answer.http_code, 200) << answer.body;
  const json product = json::parse(answer.body)["data"]["components"][0];
  EXPECT_EQ(product["type"], 1);
  EXPECT_EQ(product["name"], name);
  EXPECT_EQ(product["url"], shaped.Base() + "/archives/" + name + ".7z");
  // The archive on disk keeps the name zerivivo.7z; only the listing and its URL carry the long
  // name, and the listed MD5 is that file's.
  const std::string bytes = ReadFile(shaped.state() / "archives" / "zerivivo.7z");
  EXPECT_EQ(product["md5"], utils::GetFileMd5(shaped.state() / "archives" / "zerivivo.7z"));

  // The answer stops at the offset: exactly that many bytes arrive until the release.
  std::mutex mutex;
  std::condition_variable arrived;
  std::string body;
  // Get blocks until the held bytes are released, so it runs on its own thread; each chunk is
  // appended under the mutex and wakes the waiter, and returning true lets the transfer go on.
  std::thread fetch([&] {
    shaped.Client()->Get(("/archives/" + name + ".7z").c_str(), [&](const char* data, size_t length) {
      std::lock_guard lock(mutex);
      body.append(data, length);
      arrived.notify_all();
      return true;
    });
  });
  {
    std::unique_lock lock(mutex);
    // Waits until at least 1000 bytes arrived, then requires exactly 1000: no chunk may pass the
    // hold point before the signal.
    EXPECT_TRUE(arrived.wait_for(lock, kBound, [&] { return body.size() >= kHeldAt; }));
    EXPECT_EQ(body.size(), kHeldAt);
  }
  // SIGUSR1 releases the rest; after the join the whole body must equal the archive on disk.
  ASSERT_TRUE(shaped.child().Signal(SIGUSR1));
  fetch.join();
  EXPECT_EQ(body, bytes);
}

TEST(ZvServices, BadUsageExitsWith2AndHelpWith0) {
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  // Only --help exits 0; the others exit 2: a port with no value or above 65535, a negative setup
  // exit, an unknown option, --ca-cert alone, an unknown rate unit, a product name with '/', and
  // --hold without a colon or without a name.
  const std::vector<Case> cases = {
      {{"--help"}, 0}, {{"--port"}, 2}, {{"--port", "70000"}, 2}, {{"--setup-exit", "-1"}, 2},
      {{"--unknown"}, 2}, {{"--ca-cert", "x.pem"}, 2}, {{"--rate-limit", "8X"}, 2},
      {{"--product-name", "a/b"}, 2}, {{"--hold", "android"}, 2}, {{"--hold", ":5"}, 2},
  };
  // One /dev/null descriptor serves as standard output and error for every run and is closed after
  // the loop.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    platform::process::StartOptions start;
    start.stdout_fd = null_fd;
    start.stderr_fd = null_fd;
    const auto started = platform::process::Start(ZVSERVICES_PATH, c.args, start);
    ASSERT_EQ(started.error, 0);
    EXPECT_EQ(started.child.Wait(), c.exit);
  }
  ::close(null_fd);
}

}  // namespace
