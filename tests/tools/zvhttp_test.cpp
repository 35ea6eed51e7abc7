// zvhttp as a separate process against the loopback service over HTTPS with the test CA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// Reads the whole file in binary mode, so the comparisons below see exactly the bytes the tool
// wrote, line feeds included.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The outcome of one zvhttp run. status stays -1 when the process could not be started, so such a
// run never matches an expected exit code.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Sends the tool's standard output and error to two files in `dir`, truncated on each run so every
// case sees only its own output. The parent closes its descriptors once the child is started and
// reads the files only after Wait.
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& dir) {
  const fs::path out_path = dir / "stdout";
  const fs::path err_path = dir / "stderr";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::process::StartOptions options;
  options.stdout_fd = out;
  options.stderr_fd = err;
  const auto started = platform::process::Start(ZVHTTP_PATH, args, options);
  close(out);
  close(err);
  ToolRun run;
  EXPECT_TRUE(started.child.valid()) << started.error;
  if (started.child.valid()) run.status = started.child.Wait();
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

// The exit code follows the HTTP outcome, not only the transport. A 200 post with an empty body
// exits 1, a 302 download exits 0, any 500 exits 1, and bad usage exits 2 with nothing on standard
// output.
TEST(ZvhttpTest, PrintsTheCodesAndAPostsBodyAndExitsByTheCallersRule) {
  testsupport::SharedTestCaFile();  // the tool inherits ZERIVIVO_CA_FILE
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/api", Route{.body = R"({"ret":0})"});
  server.SetRoute("/empty", Route{.body = ""});
  server.SetRoute("/fails", Route{.body = "{}", .status = 500});
  server.SetRoute("/moved", Route{.body = "moved", .status = 302, .location = "https://elsewhere.invalid/"});
  const fs::path dir = testsupport::MakeTestDir("zvhttp");
  std::ofstream(dir / "bundle", std::ios::binary) << "bundle bytes";

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Except for usage errors, standard output starts with the http_code and error_code lines, and
  // only posts add the body. A file URL gives code 0 with error_code 1. In --winhttp mode ftp
  // gives 404, and upload is a usage error.
  const std::vector<Case> cases = {
      {{"post", server.Url("/api"), "{}"}, 0, "http_code 200\nerror_code 0\n{\"ret\":0}"},
      {{"post", server.Url("/empty"), "{}"}, 1, "http_code 200\nerror_code 0\n"},
      {{"post", server.Url("/fails"), "{}"}, 1, "http_code 500\nerror_code 0\n{}"},
      {{"download", server.Url("/moved"), (dir / "file").string()}, 0, "http_code 302\nerror_code 0\n"},
      {{"download", server.Url("/fails"), (dir / "file").string()}, 1, "http_code 500\nerror_code 0\n"},
      {{"upload", server.Url("/api"), (dir / "bundle").string()}, 0, "http_code 200\nerror_code 0\n"},
      {{"post", "file:///etc/hostname", "{}"}, 1, "http_code 0\nerror_code 1\n"},
      {{}, 2, ""},
      {{"post", server.Url("/api")}, 2, ""},
      {{"get", server.Url("/api"), "x"}, 2, ""},
      {{"--winhttp", "post", server.Url("/api"), "{}"}, 0, "http_code 200\nerror_code 0\n{\"ret\":0}"},
      {{"--winhttp", "post", server.Url("/fails"), "{}"}, 1, "http_code 500\nerror_code 0\n{}"},
      {{"--winhttp", "download", server.Url("/moved"), (dir / "winhttp-file").string()}, 0,
       "http_code 302\nerror_code 0\n"},
      {{"--winhttp", "post", "ftp://h/x", "{}"}, 1, "http_code 404\nerror_code 0\n"},
      {{"--winhttp", "upload", server.Url("/api"), (dir / "bundle").string()}, 2, ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    SCOPED_TRACE(label);
    const ToolRun run = RunTool(c.args, dir);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    // A usage error prints the usage text on standard error. Every other run must begin standard
    // error with a cgi_monitor record; rfind from position 0 makes this a prefix test.
    if (c.status == 2) {
      EXPECT_NE(run.err.find("usage: zvhttp"), std::string::npos);
    } else {
      EXPECT_EQ(run.err.rfind("cgi_monitor {", 0), 0u) << run.err;
    }
  }
  // Both plain downloads wrote to `file`: first the 302 body, then the 500 body "{}". That body is
  // what remains, so a failed download still leaves its body. The --winhttp file holds the 302
  // body, so the redirect was not followed.
  EXPECT_EQ(ReadFile(dir / "file"), "{}");
  EXPECT_EQ(ReadFile(dir / "winhttp-file"), "moved");
  const auto recorded = server.Recorded();
  // The upload is the only recorded request with three parts, and its third part carries the
  // file's bytes.
  const auto upload = std::find_if(recorded.begin(), recorded.end(), [](const auto& r) { return r.parts.size() == 3; });
  ASSERT_NE(upload, recorded.end());
  EXPECT_EQ(upload->parts.at(2).bytes, "bundle bytes");
}

}  // namespace
