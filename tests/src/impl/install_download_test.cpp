// The download stage of whole runs against the scripted HTTPS service: the component list, the
// archives already on disk, the segmented download and its WinHTTP retry, the MD5 check, the
// filter, the stop query and the cached list, with what the front-end is told, the words a
// second process hears, the error fields, the server's counters and the files left.
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/impl/oem_table.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/impl/install_download_fixture.h"
#include "tests/support/files.h"

namespace installtest {
namespace {

testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new DownloadEnvironment);

// The two archives most cases serve: 96 KiB of 'a' as the product and 40 KiB of 'k' as the Android
// image. Their bytes differ, so serving one under the other's name fails the MD5 check.
const Archive kStore{"store", kComponentProduct, Bytes(96 * 1024, 'a')};
const Archive kEngine{"engine", kComponentAndroidImage, Bytes(40 * 1024, 'k')};

// One run of the download stage: how to prepare the server and the disk, and every outcome Run
// compares. Cases in brace order fill these fields in order. A case that stops after `errors`
// keeps the defaults below, and they are still checked: its files must then be empty, while its
// messages and archive count go unchecked.
struct StageCase {
  std::string name;
  // Prepares the service and the disk; `fixture` gives access to the server.
  std::function<void(DownloadFixture&, TestHttpServer&)> prepare;
  // Run's return value: 0 for a good run, and 2, 6 or 7 in the failing cases here.
  int result = 0;
  // Stage numbers the front-end was told, as Stages extracts them from the recorded statuses. A
  // good download-only run here tells 1 then 8, a failed one 1 then 100.
  std::vector<int> told;
  // The status words a second process heard on the bus, in order, as Words returns them.
  std::vector<std::string> words;
  // The four error fields Errors reads after the run, all zero for a good run.
  std::vector<int32_t> errors{0, 0, 0, 0};
  // When set, the expected GlobalConfig error_message; when unset, the field goes unchecked.
  std::optional<std::string> error_message{};
  // When set, the expected error_message_1, which an MD5 failure fills with the MD5 of the bytes
  // found.
  std::optional<std::string> error_message_1{};
  int64_t archive_requests = -1;  // -1: not checked
  // Names of the files left in the download folder, compared as a whole set, so a stray partial or
  // index file fails the case.
  std::set<std::string> files{};
};

// Fixture whose Run drives one StageCase through a fresh install engine and checks every outcome
// against it.
class DownloadStage : public DownloadFixture {
 protected:
  void Run(const StageCase& c) {
    SCOPED_TRACE(c.name);
    // Reset comes first so one case's routes, counters, config and files cannot leak into the
    // next; prepare then builds on that clean state.
    Reset();
    c.prepare(*this, server());
    auto front_end = std::make_shared<testsupport::RecordingNotify>();
    TestInstall engine(front_end, std::make_shared<StillClock>());
    EXPECT_EQ(engine.Run(), c.result);
    EXPECT_EQ(Stages(front_end->statuses()), c.told);
    EXPECT_EQ(Words(), c.words);
    EXPECT_EQ(Errors(), c.errors);
    if (c.error_message) {
      EXPECT_EQ(GlobalConfig::Instance().error_message.Get(), *c.error_message);
    }
    if (c.error_message_1) {
      EXPECT_EQ(GlobalConfig::Instance().error_message_1.Get(), *c.error_message_1);
    }
    // Every run, good or failing, asks for the component list exactly once. In the cached-list
    // case this shows that a kept list holding an unsafe name still leads to one request to the
    // service.
    EXPECT_EQ(RequestsTo(kClientUpdatePath), 1);
    // Only cases that set archive_requests check it. A value of 0 proves nothing was fetched, as
    // when every archive is cached or the answer is rejected before any download.
    if (c.archive_requests >= 0) {
      EXPECT_EQ(RequestsTo("/a/"), c.archive_requests);
    }
    EXPECT_EQ(FilesLeft(), c.files);
    // The last "active" of a good download says 100 % with equal lengths.
    for (auto it = last_records_.rbegin(); it != last_records_.rend(); ++it) {
      if (it->at("status") != "active") continue;
      EXPECT_EQ(it->at("percent"), "100.000000");
      EXPECT_EQ(it->at("completedLength"), it->at("totalLength"));
      break;
    }
  }
};

// Writes `bytes` as the archive's .7z in the download folder, as an earlier run would have left
// it. The bytes may differ from archive.bytes, which plants a bad copy.
void Cache(const Archive& archive, const std::string& bytes) {
  WriteFile(DownloadFixture::DownloadDir() / (archive.name + ".7z"), bytes);
}

// Serves the archive with HEAD answered `head_status` and GET answered by `get`.
void ServeSplit(TestHttpServer& server, const Archive& archive, int head_status, Route get) {
  // One route answers both methods: HEAD gets only `head_status`, GET gets `get`. This lets the
  // two fail separately, as in the test where HEAD gets 503 and GET an empty body.
  server.SetRoute("/a/" + archive.name + ".7z", Route{.respond = [head_status, get](const testsupport::RecordedRequest& r) {
                    return r.method == "HEAD" ? Route{.status = head_status} : get;
                  }});
}

// Replaces the client-update route with the answer built from `components`, for cases that alter
// one field of the list Serve made.
void ServeAnswer(TestHttpServer& server, const json& components) {
  server.SetRoute(kClientUpdatePath, Route{.body = DownloadFixture::AnswerFor(components).dump()});
}

TEST_F(DownloadStage, RunsOfTheDownloadStage) {
  // The files left by a case in which both archives end up on disk.
  const std::set<std::string> both = {"store.7z", "engine.7z"};
  const std::vector<StageCase> cases = {
      {"all archives cached, MD5 in mixed case",
       [](DownloadFixture& f, TestHttpServer& s) {
         f.Serve({kStore, kEngine});
         json list = {DownloadFixture::ComponentJson(s, kStore), DownloadFixture::ComponentJson(s, kEngine)};
         std::string md5 = Md5Of(kStore.bytes);
         // Lowercases every character at an even index, so upper-case hex such as "AB12CD" becomes
         // "aB12cD". The case expects the check to accept it: the cached store is kept, and no
         // archive is requested.
         for (size_t i = 0; i < md5.size(); i += 2) md5[i] = static_cast<char>(std::tolower(md5[i]));
         list[0]["md5"] = md5;
         ServeAnswer(s, list);
         // Both archives are already on disk with the right bytes. No "active" word is heard, and
         // an archive count of 0 shows nothing was downloaded.
         Cache(kStore, kStore.bytes);
         Cache(kEngine, kEngine.bytes);
       },
       0, {1, 8}, {"INIT", "complete"}, {0, 0, 0, 0}, {}, {}, 0, both},
      {"one cached with a wrong MD5 is fetched again",
       [](DownloadFixture& f, TestHttpServer&) {
         f.Serve({kStore, kEngine});
         // The cached store fails the MD5 check, so it is downloaded again. The run still ends 0
         // and leaves both archives.
         Cache(kStore, "not the store");
         Cache(kEngine, kEngine.bytes);
       },
       0, {1, 8}, {"INIT", "active", "complete"}, {0, 0, 0, 0}, {}, {}, -1, both},
      {"ranges announced but ignored: the WinHTTP retry fetches it",
       [](DownloadFixture& f, TestHttpServer& s) {
         f.Serve({kStore});
         // The route ignores Range requests and always serves the whole body. The expected outcome
         // is a good run with one file, reached through the WinHTTP retry, as the case name says.
         s.SetRoute("/a/store.7z", Route{.body = kStore.bytes, .honour_ranges = false});
       },
       0, {1, 8}, {"INIT", "active", "complete"}, {0, 0, 0, 0}, {}, {}, -1, {"store.7z"}},
      {"segmented download and retry both fail",
       [](DownloadFixture& f, TestHttpServer& s) {
         f.Serve({kStore});
         // Every method gets 404, so both downloaders fail. Run returns 2, the errors carry
         // FETCH_FILE_INFO_FAILED and the HTTP 404, and nothing is left on disk.
         s.SetRoute("/a/store.7z", Route{.body = "gone", .status = 404});
       },
       2, {1, 100}, {"INIT", "error"}, {2, static_cast<int32_t>(segdl::Result::FETCH_FILE_INFO_FAILED), 0, 404}},
      {"bytes not matching the MD5",
       [](DownloadFixture& f, TestHttpServer& s) {
         f.Serve({kStore});
         // The engine's bytes are served under the store's name. The download succeeds, but the
         // MD5 check fails with 7, error_message_1 names the MD5 of the bytes found, and the bad
         // file stays on disk.
         s.SetRoute("/a/store.7z", Route{.body = kEngine.bytes});
       },
       7, {1, 100}, {"INIT", "error"}, {7, 1, 0, 0}, {}, Md5Of(kEngine.bytes), -1, {"store.7z"}},
      {"the filter drops what the engine type does not need",
       [](DownloadFixture& f, TestHttpServer& s) {
         Archive chat{"chat", kComponentChatMiniProgram, "chat"};
         Archive cloud{"cloud", kComponentCloudGame, "cloud"};
         // Chat and cloud archives are served beside the product, yet only store.7z is left: the
         // filter removed both before any download.
         f.Serve({kStore, chat, cloud});
         (void)s;
       },
       0, {1, 8}, {"INIT", "active", "complete"}, {0, 0, 0, 0}, {}, {}, -1, {"store.7z"}},
      {"an empty filtered list downloads nothing",
       [](DownloadFixture& f, TestHttpServer&) { f.Serve({Archive{"cloud", kComponentCloudGame, "cloud"}}); },
       0, {1, 8}, {"INIT", "complete"}, {0, 0, 0, 0}, {}, {}, 0, {}},
      {"an unsafe name in the answer",
       [](DownloadFixture& f, TestHttpServer& s) {
         f.Serve({kStore});
         json list = {DownloadFixture::ComponentJson(s, kStore)};
         // A name that climbs out of the download folder makes Run return 6 before any archive
         // request, leaving no files. The http URL and malformed MD5 cases below end the same way.
         list[0]["name"] = "../store";
         ServeAnswer(s, list);
       },
       6, {1, 100}, {"INIT", "error"}, {6, 0, 0, 0}, {}, {}, 0, {}},
      {"an http URL in the answer",
       [](DownloadFixture& f, TestHttpServer& s) {
         f.Serve({kStore});
         json list = {DownloadFixture::ComponentJson(s, kStore)};
         // A plain http URL is rejected like an unsafe name: Run returns 6 and no archive is
         // requested from the server.
         list[0]["url"] = "http://127.0.0.1:1/a/store.7z";
         ServeAnswer(s, list);
       },
       6, {1, 100}, {"INIT", "error"}, {6, 0, 0, 0}, {}, {}, 0, {}},
      {"a bad MD5 in the answer",
       [](DownloadFixture& f, TestHttpServer& s) {
         f.Serve({kStore});
         json list = {DownloadFixture::ComponentJson(s, kStore)};
         // An MD5 that is not hex of the right form is rejected before download.
         list[0]["md5"] = "xyz";
         ServeAnswer(s, list);
       },
       6, {1, 100}, {"INIT", "error"}, {6, 0, 0, 0}, {}, {}, 0, {}},
      {"an unsafe name in the cached list is not used",
       [](DownloadFixture& f, TestHttpServer& s) {
         // sdk_product is set as in the stop-query test below, where a kept list is reused. The
         // kept list here is stored for channel 2000 and names a file outside the folder.
         GlobalConfig::Instance().sdk_product = "abc";
         f.Serve({kStore});
         json cached = {{"version", "1"}, {"exp_id", "x"}, {"components", {DownloadFixture::ComponentJson(s, kStore)}}};
         cached["components"][0]["name"] = "../../evil";
         oem::OemTable table;
         // The kept entry is expected to be passed over. The run still asks the service once and
         // downloads store.7z under its own name.
         ASSERT_TRUE(table.Put({oem::OemTable::ClientUpdateInfoKey(2000), cached.dump(), false, ""}));
       },
       0, {1, 8}, {"INIT", "active", "complete"}, {0, 0, 0, 0}, {}, {}, -1, {"store.7z"}},
      {"a link planted at the partial file is not followed",
       [](DownloadFixture& f, TestHttpServer&) {
         f.Serve({kStore});
         // victim lies outside the download folder. The link takes the partial file's name,
         // store.7z.temp, and the run must leave the target's bytes alone, which the reads after
         // the loop confirm.
         WriteFile(testsupport::SandboxDir() / "victim", "victim");
         fs::create_directories(DownloadDir());
         fs::create_symlink(testsupport::SandboxDir() / "victim", DownloadDir() / "store.7z.temp");
       },
       0, {1, 8}, {"INIT", "active", "complete"}, {0, 0, 0, 0}, {}, {}, -1, {"store.7z"}},
      {"a link planted at the index file is not followed",
       [](DownloadFixture& f, TestHttpServer&) {
         f.Serve({kStore});
         WriteFile(testsupport::SandboxDir() / "victim-index", "victim");
         fs::create_directories(DownloadDir());
         // The same trap at the segment index name, store.7z.segindex, pointing at a second file
         // outside the folder.
         fs::create_symlink(testsupport::SandboxDir() / "victim-index", DownloadDir() / "store.7z.segindex");
       },
       0, {1, 8}, {"INIT", "active", "complete"}, {0, 0, 0, 0}, {}, {}, -1, {"store.7z"}},
  };
  // Cases run in order on one fixture; the Reset inside Run isolates them.
  for (const StageCase& c : cases) Run(c);
  // The planted links' targets kept their bytes.
  EXPECT_EQ(ReadFile(testsupport::SandboxDir() / "victim"), "victim");
  EXPECT_EQ(ReadFile(testsupport::SandboxDir() / "victim-index"), "victim");
}

// Every MD5 failure names its component, its URL and the MD5 found: an archive on disk whose
// MD5 is wrong and that cannot be removed (a read-only folder), a folder in an archive's place,
// bytes that do not match after the download.
TEST_F(DownloadStage, Md5FailuresNameTheirComponent) {
  // local_md5 is what error_message_1 must hold: the MD5 of the bytes found, or "null" when the
  // archive's place holds a folder and no MD5 can be taken.
  struct Case {
    std::string name;
    std::function<void(DownloadFixture&, TestHttpServer&)> prepare;
    std::string local_md5;
  };
  const Case cases[] = {
      {"wrong MD5 on disk in a read-only folder",
       [](DownloadFixture& f, TestHttpServer&) {
         f.Serve({kStore, kEngine});
         Cache(kStore, kStore.bytes);
         Cache(kEngine, "not the engine");
         // The folder is made read-only after both archives are written, so the wrong engine
         // archive cannot be removed from it.
         fs::permissions(DownloadDir(), fs::perms(0555));
       },
       Md5Of("not the engine")},
      {"a folder in the archive's place",
       [](DownloadFixture& f, TestHttpServer&) {
         f.Serve({kStore, kEngine});
         Cache(kStore, kStore.bytes);
         // Writing a file inside engine.7z makes engine.7z a directory where the archive should
         // be.
         WriteFile(DownloadDir() / "engine.7z" / "inside", "x");
       },
       "null"},
      {"bytes not matching after the download",
       [](DownloadFixture& f, TestHttpServer& s) {
         f.Serve({kStore, kEngine});
         Cache(kStore, kStore.bytes);
         // The engine's route serves the store's bytes, so the fetched engine archive has the
         // store's MD5.
         s.SetRoute("/a/engine.7z", Route{.body = kStore.bytes});
       },
       Md5Of(kStore.bytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    GlobalConfig& config = GlobalConfig::Instance();
    // Clears the component name, so the later check proves this run set it to "engine".
    config.current_component.Set("");
    c.prepare(*this, server());
    int result = -1;
    // Root removes files from a read-only folder; the run here cannot, as any other user.
    testsupport::WithoutPermissionOverride([&result] {
      TestInstall engine(std::make_shared<testsupport::RecordingNotify>(), std::make_shared<StillClock>());
      result = engine.Run();
    });
    // Restores write access before any expectation, so later cases and tests can empty the folder
    // again.
    fs::permissions(DownloadDir(), fs::perms::owner_all);
    EXPECT_EQ(result, kMd5Mismatch);
    EXPECT_EQ(config.current_component.Get(), "engine");
    EXPECT_EQ(config.detail_code_0, 1) << "the file is still there";
    // In all three cases, error_message carries the engine archive's URL and error_message_1
    // carries the MD5 found.
    EXPECT_EQ(config.error_message.Get(), server().Url("/a/engine.7z"));
    EXPECT_EQ(config.error_message_1.Get(), c.local_md5);
    EXPECT_EQ(Words(), (std::vector<std::string>{"INIT", "error"}));
  }
}

// The same two fields for a single-archive run whose fetched bytes are the engine's, built without
// a clock argument.
TEST_F(DownloadStage, TheMd5FailureNamesTheUrlAndTheLocalMd5) {
  Serve({kStore});
  server().SetRoute("/a/store.7z", Route{.body = kEngine.bytes});
  TestInstall engine(std::make_shared<testsupport::RecordingNotify>());
  EXPECT_EQ(engine.Run(), kMd5Mismatch);
  EXPECT_EQ(GlobalConfig::Instance().error_message.Get(), server().Url("/a/store.7z"));
  EXPECT_EQ(GlobalConfig::Instance().error_message_1.Get(), Md5Of(kEngine.bytes));
}

TEST_F(DownloadStage, AnEmptyAnswerToTheRetryIsAFileThatNeverLanded) {
  Serve({kStore});
  // HEAD answers 503 and GET an empty body. Run returns kFileNotLanded, and error_message names
  // only the file, store.7z.
  ServeSplit(server(), kStore, 503, Route{.body = ""});
  TestInstall engine(std::make_shared<testsupport::RecordingNotify>());
  EXPECT_EQ(engine.Run(), kFileNotLanded);
  EXPECT_EQ(GlobalConfig::Instance().error_message.Get(), "store.7z");
  EXPECT_EQ(Words(), (std::vector<std::string>{"INIT", "error"}));
}

// Both download failures name their cause beside the code: the segmented downloader's result,
// and the WinHTTP retry's error in WinHTTP's words or, when the target fails, the system's (the
// two 20s below mean different things).
TEST_F(DownloadStage, DownloadFailuresNameTheirCauseInWords) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::vector<std::string> lines;
  };
  // The first case fails the segmented downloader on file information (31) and the retry on HTTP
  // 404. The second fails both on creating the target: the curl 20 is the downloader's own result,
  // while the WinHTTP 20 is ENOTDIR, printed through strerror.
  const std::vector<Case> cases = {
      {"the server refuses the archive",
       [&] { server().SetRoute("/a/store.7z", Route{.body = "gone", .status = 404}); },
       {"curl download error, code: 31 (FETCH_FILE_INFO_FAILED: the server gave no file information)\n",
        "winhttp download error, httpcode 404, errorcode 0\n"}},
      {"a file in the download folder's place", [] { WriteFile(DownloadDir(), "a file"); },
       {"curl download error, code: 20 (CREATE_TARGET_FILE_FAILED: the target or partial file could not be "
        "created)\n",
        "winhttp download error, httpcode 200, errorcode 20 (" + std::string(std::strerror(ENOTDIR)) + ")\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    Serve({kStore});
    c.arrange();
    // Each case captures the log under its own name, built from its index in `cases`: 0 or 1.
    testsupport::LogCapture log(std::string("download-words-") + std::to_string(&c - cases.data()));
    TestInstall engine(std::make_shared<testsupport::RecordingNotify>());
    EXPECT_EQ(engine.Run(), kDownloadFailed);
    const std::string text = log.Text();
    // Each expected line must follow a "]: ", the end of a log line's prefix. On failure, the
    // whole log text is printed.
    for (const std::string& line : c.lines) EXPECT_NE(text.find("]: " + line), std::string::npos) << line << text;
    // Removes the download folder, or the file put in its place, after each case.
    fs::remove_all(DownloadDir());
  }
}

TEST_F(DownloadStage, FullInstallKeepsEveryType) {
  const Archive cloud{"cloud", kComponentCloudGame, Bytes(1000, 'c')};
  const Archive other{"other", kComponentOther, Bytes(1000, 'o')};
  Serve({kStore, cloud, other});
  // With full_install set, the filter drops nothing: the cloud type, which the filter case above
  // drops, is kept along with the other type, and all three archives are left.
  GlobalConfig::Instance().full_install = true;
  TestInstall engine(std::make_shared<testsupport::RecordingNotify>());
  EXPECT_EQ(engine.Run(), 0);
  EXPECT_EQ(FilesLeft(), (std::set<std::string>{"store.7z", "cloud.7z", "other.7z"}));
}

// FilterComponents is called directly on a list holding one component of each type 0 to 7, in a
// scrambled order.
TEST_F(DownloadStage, TheFilterTable) {
  struct FilterCase {
    int32_t engine_type;
    int32_t client_type;
    std::vector<int> kept;
  };
  const std::vector<FilterCase> cases = {
      {0, -1, {1}},          {1, -1, {1, 2, 3}}, {2, -1, {1, 4}},
      {0, 4, {1, 4}},        {1, 4, {1, 2, 3, 4}}, {3, 0, {1}},
  };
  for (const FilterCase& c : cases) {
    std::vector<data::Component> list;
    for (int type : {0, 4, 1, 2, 5, 3, 6, 7}) {
      data::Component component;
      component.type = static_cast<ComponentType>(type);
      list.push_back(component);
    }
    Install::FilterComponents(list, c.engine_type, c.client_type);
    std::vector<int> kept;
    for (const data::Component& component : list) kept.push_back(component.type);
    std::vector<int> expected;
    // The expected list is the input filtered in input order, so the check also requires the
    // survivors to keep their order. For engine 2 and client -1, [0,4,1,2,5,3,6,7] must become
    // [4,1].
    for (int type : {0, 4, 1, 2, 5, 3, 6, 7}) {
      if (std::find(c.kept.begin(), c.kept.end(), type) != c.kept.end()) expected.push_back(type);
    }
    EXPECT_EQ(kept, expected) << "engine " << c.engine_type << " client " << c.client_type;
  }
}

// With an SDK product a download-and-install run asks the download-only installer of its
// channel to stop, keeps the answer for the channel, and a second engine reuses it.
TEST_F(DownloadStage, WithAnSdkProductTheStopQueryIsSentAndTheListKept) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.sdk_product = "abc";
  config.install_action = kDownloadAndInstall;
  Serve({kStore});
  // The peer listens on the bus before the run, so it can collect the stop query the engine sends.
  ASSERT_TRUE(testsupport::AskAll(peer_, {{"bus-listen Q 10011 global", "ok"}}));
  {
    // The engine lives in its own scope and is destroyed before the end-of-run packet is sent.
    TestInstall engine(std::make_shared<testsupport::RecordingNotify>());
    EXPECT_EQ(engine.Run(), 0);
  }
  // The end-of-run packet closes what the peer collected. A count of "1" then means exactly one
  // packet, the stop query, came before it.
  auto end = std::make_shared<ipc::IpcPacket>(ipc::ClientType::kInstallerDownloader, kEndOfRun, json("end"), false);
  ASSERT_TRUE(ipc::SendPacket(end, true));
  peer_.Send("bus-heard Q " + std::to_string(kEndOfRun));
  ASSERT_EQ(peer_.Receive(), "1");
  const json query = json::parse(peer_.Receive());
  // The query carries msg_id 9999, and its JSON holds channel_id 2000 and 50001.
  EXPECT_EQ(query.at("msg_id"), 9999);
  EXPECT_NE(query.dump().find("\"channel_id\":2000"), std::string::npos) << query.dump();
  EXPECT_NE(query.dump().find("50001"), std::string::npos) << query.dump();
  EXPECT_EQ(RequestsTo(kClientUpdatePath), 1);

  // Nobody listens now; the second engine takes the kept list and finds the archive.
  fs::remove(DownloadDir() / "store.7z");
  TestInstall second(std::make_shared<testsupport::RecordingNotify>());
  EXPECT_EQ(second.Run(), 0);
  EXPECT_EQ(RequestsTo(kClientUpdatePath), 1);
  EXPECT_EQ(ReadFile(DownloadDir() / "store.7z"), kStore.bytes);
}

// Without a download-only installer listening, the stop query changes nothing and the run goes
// on to the install stage.
TEST_F(DownloadStage, WithNobodyListeningTheStopQueryHoldsNothingUp) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.sdk_product = "abc";
  config.install_action = kDownloadAndInstall;
  Serve({kStore});
  auto front_end = std::make_shared<testsupport::RecordingNotify>();
  TestInstall engine(front_end, std::make_shared<StillClock>());
  EXPECT_EQ(engine.Run(), 0);
  // With nobody to answer, the run goes on to install: the front-end hears stages 1, 5, 7 and 8,
  // and the bus gets the install words after "complete".
  EXPECT_EQ(Stages(front_end->statuses()), (std::vector<int>{1, 5, 7, 8}));
  EXPECT_EQ(Words(), (std::vector<std::string>{"INIT", "active", "complete", "BeginInstall", "Installed"}));
}

}  // namespace
}  // namespace installtest
