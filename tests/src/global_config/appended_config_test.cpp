/*
 * Tests the configuration appended to the installer: zvstamp::BuildAppendix writes the JSON text,
 * NUL padding up to a multiple of eight, and a 40-byte trailer, and
 * GlobalConfig::ReadInstallConfig finds that trailer at the end of a file and checks it.
 * InitInstallConfig then parses the text into InstallConfig; --from-source replaces it, and
 * ParseCmd lets command-line options win afterwards. Each case writes its file into the sandbox,
 * captures the log, and compares install_source, from_source and the exact log line of the check
 * that failed. Two tests run the probe and zvstamp as real programs to check the same path end to
 * end.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "src/global_config/global_config.h"
#include "src/global_config/install_trailer.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/support/sandbox.h"
#include "tools/zvstamp/stamp.h"
#include "tests/support/files.h"

// Declared so that RunProgram can pass this process's own environment on to the programs it
// starts.
extern char** environ;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace fs = std::filesystem;
using nlohmann::json;

// Longer than 40 bytes, so a file of it alone can be read and fails at the magic check, not at
// reading the trailer.
const std::string kProgram = "\x7f" "ELF program bytes, long enough to hold a trailer of 40 bytes.";
// 22 bytes: padded with 2 NUL bytes to a 24-byte block.
const std::string kText = R"({"channel_id":2345000})";

// `bytes` with the trailer's bytes from `offset` on replaced.
std::string PatchTrailer(std::string bytes, size_t offset, const std::string& replacement) {
  // The trailer is the last kSize bytes: offset 0 is the magic, 2 the length, 6 the digest, 38 the
  // NUL after it; PatchTrailer(padded, 2, LittleEndian32(0)) rewrites the length alone.
  bytes.replace(bytes.size() - install_trailer::kSize + offset, replacement.size(), replacement);
  return bytes;
}

std::string LittleEndian32(uint32_t value) {
  std::string bytes(4, '\0');
  // Byte i holds bits 8i to 8i+7, least significant first: 424 = 0x1A8 gives A8 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::vector<std::string> Args(std::vector<std::string> options) {
  // The program path takes argv[0]'s place, so GlobalConfig sees the options after it as its
  // arguments.
  options.insert(options.begin(), "/opt/installer/Setup.exe");
  return options;
}

TEST(InstallTrailer, AppendixLayout) {
  const std::string text(419, 'x');
  const std::string appendix = zvstamp::BuildAppendix(text);
  // Padding brings 419 up to 424, the next multiple of eight, and the trailer adds 40.
  ASSERT_EQ(appendix.size(), 464u);  // 419 + 5 NUL bytes + 40
  const std::string block = appendix.substr(0, 424);
  EXPECT_EQ(block, text + std::string(5, '\0'));
  const std::string tail = appendix.substr(424);
  // Magic F4 0E, then the block length, which counts the padding: 424, not 419.
  EXPECT_EQ(tail.substr(0, 6), std::string("\xF4\x0E", 2) + LittleEndian32(424));
  // The digest covers the padded block and is upper case by default.
  EXPECT_EQ(tail.substr(6, 32), install_trailer::Md5Hex(block));
  // The last two bytes are the NUL that ends the 32-digit digest field, then a 1.
  EXPECT_EQ(tail.substr(38), std::string("\0\1", 2));

  // Without padding the appendix is 419 + 40 = 459, and the digest field starts right after the
  // text, at 419 + 6.
  const std::string unpadded = zvstamp::BuildAppendix(text, {.pad = false, .lower_case_md5 = true});
  ASSERT_EQ(unpadded.size(), 459u);
  std::string lower_md5 = install_trailer::Md5Hex(text);
  for (char& c : lower_md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(unpadded.substr(419 + 6, 32), lower_md5);
  // The empty input's digest pins that Md5Hex gives upper-case hex.
  EXPECT_EQ(install_trailer::Md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");

  // A text that is empty or holds a NUL cannot be stamped.
  EXPECT_THROW(zvstamp::BuildAppendix(""), std::invalid_argument);
  EXPECT_THROW(zvstamp::BuildAppendix(std::string("{}\0", 3)), std::invalid_argument);
}

struct TrailerCase {
  const char* what;
  std::string file;
  std::string source;      // install_source afterwards
  // Compared from after "[ReadInstallConfig]: " up to the newline, so the whole message must
  // match.
  std::string log_line;    // the one line of ReadInstallConfig, empty for none
};

TEST(ReadInstallConfig, VerifiesBlockAndTrailer) {
  const std::string padded = kProgram + zvstamp::BuildAppendix(kText);
  // An appendix with no program before it; used both appended and as a whole file.
  const std::string bare = zvstamp::BuildAppendix(kText, {.pad = false});
  // padded_size - 39 puts the block's start one byte before the file's first byte; padded_size -
  // 40 would start it at byte 0, as in the "first byte of the file" case.
  const size_t padded_size = padded.size();
  // The first four cases are accepted with either digest case and with or without padding, and two
  // appendices show that the later one is read. Each other case breaks one field, and the log
  // names the check that refused it.
  const TrailerCase cases[] = {
      {"padded block, lower-case digest", kProgram + zvstamp::BuildAppendix(kText, {.lower_case_md5 = true}), kText, ""},
      {"block without NUL, upper-case digest", kProgram + bare, kText, ""},
      {"block from the first byte of the file", bare, kText, ""},
      {"later block wins", kProgram + zvstamp::BuildAppendix("older") + bare, kText, ""},
      {"digest over the text alone", PatchTrailer(padded, 6, install_trailer::Md5Hex(kText)), "",
       "install json md5 mismatch"},
      {"changed block byte", std::string(padded).replace(kProgram.size() + 2, 1, "C"), "", "install json md5 mismatch"},
      {"digest field without its NUL", PatchTrailer(padded, 38, "A"), "", "install json md5 mismatch"},
      {"digest with one digit missing", PatchTrailer(padded, 37, std::string(1, '\0')), "", "install json md5 mismatch"},
      {"empty digest field", PatchTrailer(padded, 6, std::string(1, '\0')), "", "install json md5 mismatch"},
      {"bad magic", PatchTrailer(padded, 0, "\xF5"), "", "compare magic failed."},
      {"length 0", PatchTrailer(padded, 2, LittleEndian32(0)), "", "compare magic failed."},
      {"length one byte past the file", PatchTrailer(padded, 2, LittleEndian32(padded_size - 39)), "",
       fmt::format("install json length {} exceeds the file size {}.", padded_size - 39, padded_size)},
      {"length 2^32 - 1", PatchTrailer(padded, 2, LittleEndian32(0xFFFFFFFF)), "",
       fmt::format("install json length 4294967295 exceeds the file size {}.", padded_size)},
      {"nothing appended", kProgram + kProgram, "", "compare magic failed."},
      {"39 bytes", bare.substr(bare.size() - 39), "", "ReadFile read magic block failed."},
      {"empty file", "", "", "ReadFile read magic block failed."},
  };
  const fs::path dir = testsupport::MakeTestDir("trailer");
  int index = 0;
  for (const TrailerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own file and log name, so one case's output cannot be read as the next
    // one's.
    const fs::path file = WriteFile(dir / std::to_string(index), c.file);
    testsupport::LogCapture log("trailer_" + std::to_string(index++));
    // A fresh GlobalConfig per case, so the sources start empty and only this file can set them.
    GlobalConfig config(Args({}));
    config.ReadInstallConfig(file);
    const std::string text = log.Text();
    EXPECT_EQ(config.install_source, c.source);
    EXPECT_EQ(config.from_source, c.source);
    if (c.log_line.empty()) {
      // An accepted file logs nothing at all under ReadInstallConfig.
      EXPECT_EQ(text.find("[ReadInstallConfig]"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(std::string("[ReadInstallConfig]: ") + c.log_line + "\n"), std::string::npos) << text;
    }
  }
}

TEST(ReadInstallConfig, MissingFile) {
  testsupport::LogCapture log("trailer_missing");
  GlobalConfig config(Args({}));
  // The folder exists but the file does not, so the size lookup is the first thing to fail.
  config.ReadInstallConfig(testsupport::MakeTestDir("missing") / "Setup.exe");
  EXPECT_NE(log.Text().find("[ReadInstallConfig]: GetFileSizeEx failed.\n"), std::string::npos);
  EXPECT_EQ(config.install_source, "");
}

// A stamped executable in a fresh folder of the sandbox.
fs::path StampedFile(const std::string& name, const std::string& text) {
  // The default appendix: padded, with an upper-case digest.
  return WriteFile(testsupport::MakeTestDir(name) / "Setup.exe", kProgram + zvstamp::BuildAppendix(text));
}

TEST(InitInstallConfig, NothingAppendedKeepsTheDefaults) {
  testsupport::LogCapture log("init_nothing");
  GlobalConfig config(Args({}));
  config.InitInstallConfig(WriteFile(testsupport::MakeTestDir("nothing") / "Setup.exe", kProgram));
  const std::string text = log.Text();
  // The order is: the magic fails, the empty install source is logged, and parsing that empty text
  // fails with parse_error 101, its raw text logged empty.
  const size_t magic = text.find("[ReadInstallConfig]: compare magic failed.\n");
  const size_t source = text.find("[InitInstallConfig]: install source: \n");
  const size_t failure = text.find("[InitInstallConfig]: parse install json failed: [json.exception.parse_error.101]");
  ASSERT_NE(magic, std::string::npos) << text;
  ASSERT_NE(source, std::string::npos) << text;
  ASSERT_NE(failure, std::string::npos) << text;
  EXPECT_LT(magic, source);
  EXPECT_LT(source, failure);
  EXPECT_NE(text.find(" raw: \n", failure), std::string::npos) << text;
  // Converting both to json compares every InstallConfig field with a default one at once.
  EXPECT_EQ(json(static_cast<const InstallConfig&>(config)), json(InstallConfig{}));
  EXPECT_EQ(config.install_source, "");
}

TEST(InitInstallConfig, AppliesTheAppendedConfiguration) {
  const std::string text = R"({"channel_id":2345,"app_id":"com.example.game","carousel_image_url":["https://a/1.png","https://a/2.png"],"oem_type":1})";
  GlobalConfig config(Args({}));
  config.InitInstallConfig(StampedFile("applied", text));
  EXPECT_EQ(config.install_source, text);
  EXPECT_EQ(config.from_source, text);
  EXPECT_EQ(config.channel_id, 2345u);
  EXPECT_EQ(config.app_id, "com.example.game");
  ASSERT_EQ(config.carousel_images.size(), 2u);
  EXPECT_EQ(config.carousel_images[1].url, "https://a/2.png");
  // A freshly parsed image has only its url: not downloaded, and no local path.
  EXPECT_FALSE(config.carousel_images[1].downloaded);
  EXPECT_TRUE(config.carousel_images[1].local_path.empty());
}

TEST(InitInstallConfig, ATypeErrorAnywhereAppliesNothing) {
  testsupport::LogCapture log("init_type_error");
  // install_mode is a boolean where a number is expected, after two fields that parse fine.
  const std::string text = R"({"channel_id":5,"carousel_image_url":["https://a/1.png"],"install_mode":true})";
  GlobalConfig config(Args({}));
  config.InitInstallConfig(StampedFile("type_error", text));
  EXPECT_NE(log.Text().find("[InitInstallConfig]: parse install json failed: [json.exception.type_error.302] type "
                            "must be number, but is boolean raw: " + text + "\n"),
            std::string::npos);
  // Even channel_id and the image list, read before the bad field, are not applied; install_source
  // still keeps the text.
  EXPECT_EQ(json(static_cast<const InstallConfig&>(config)), json(InstallConfig{}));
  EXPECT_TRUE(config.carousel_images.empty());
  EXPECT_EQ(config.install_source, text);
}

TEST(InitInstallConfig, FromSourceReplacesTheAppendedConfiguration) {
  const fs::path stamped = StampedFile("from_source", R"({"channel_id":2345})");
  struct Case {
    const char* what;
    std::string option;
    std::string source;
    uint64_t channel;
  };
  // An empty option still replaces the stamped text, leaving channel_id at its default 2000 rather
  // than 2345; the 0xFF byte becomes U+FFFD (EF BF BD) in the source.
  const Case cases[] = {
      {"given", R"(--from-source={"channel_id":77,"app_id":"a"})", R"({"channel_id":77,"app_id":"a"})", 77},
      {"empty", "--from-source=", "", 2000},
      {"invalid UTF-8", "--from-source={\"app_id\":\"a\xFF" "b\"}", "{\"app_id\":\"a\xEF\xBF\xBD" "b\"}", 2000},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LogCapture log("from_source_" + std::to_string(index++));
    GlobalConfig config(Args({c.option}));
    config.InitInstallConfig(stamped);
    const std::string text = log.Text();
    EXPECT_EQ(config.install_source, c.source);
    EXPECT_EQ(config.from_source, c.source);
    EXPECT_EQ(config.channel_id, c.channel);
    // With --from-source present, even empty, the stamped file is not read.
    EXPECT_EQ(text.find("[ReadInstallConfig]"), std::string::npos) << text;
    EXPECT_NE(text.find("[InitInstallConfig]: install source: " + c.source + "\n"), std::string::npos) << text;
  }
  // The separate-argument form, checked through to the parsed app_id, where the replacement
  // character also appears.
  GlobalConfig config(Args({"--from-source", "{\"app_id\":\"a\xFF" "b\"}"}));
  config.InitInstallConfig(stamped);
  EXPECT_EQ(config.app_id, "a\xEF\xBF\xBD" "b");
}

TEST(InitInstallConfig, CutsThePseudoProtocolCommandOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string text;
    std::string source;  // install_source afterwards
  };
  const std::string twice = R"({"client_pseudo_protocol":"abc","app_id":"abc"})";
  const std::string escaped = R"({"client_pseudo_protocol":"zerivivo:\/\/run"})";
  // Only the first "abc", the value of client_pseudo_protocol, is cut and app_id keeps its own.
  // The escaped text does not contain the decoded value, so nothing is cut. A command given only
  // by --pseudo-protocol cuts nothing even though "abc" is in the text. A --from-source text is
  // cut the same way.
  const Case cases[] = {
      {"first occurrence only", {}, twice, R"({"client_pseudo_protocol":"","app_id":"abc"})"},
      {"escaped form not found", {}, escaped, escaped},
      {"given only by the option", {"--pseudo-protocol", "abc"}, R"({"app_id":"abc"})", R"({"app_id":"abc"})"},
      {"from-source text is cut too", {"--from-source", twice}, "{}", R"({"client_pseudo_protocol":"","app_id":"abc"})"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalConfig config(Args(c.options));
    config.InitInstallConfig(StampedFile("pseudo_" + std::to_string(index++), c.text));
    config.ParseCmd();
    EXPECT_EQ(config.install_source, c.source);
    // from_source follows install_source, cut included.
    EXPECT_EQ(config.from_source, config.install_source);
  }
}

TEST(InitInstallConfig, CommandLineWinsOverTheInstallConfiguration) {
  testsupport::LogCapture log("command_line_wins");
  // Options given in the separate-argument form.
  GlobalConfig config(Args({"--mode", "2", "--force-channel", "12345", "--app-install-mode", "1"}));
  config.InitInstallConfig(
      StampedFile("wins", R"({"channel_id":2345,"install_mode":1,"install_priority":0,"app_id":"cfg"})"));
  config.ParseCmd();
  EXPECT_EQ(config.install_mode, 2);
  EXPECT_EQ(config.channel_id, 12345u);
  // --app-install-mode 1 sets install_priority over the stamped 0, while app_id, absent from the
  // command line, keeps the stamped "cfg". The log line gives both the stamped and the forced
  // channel.
  EXPECT_EQ(config.install_priority, 1);
  EXPECT_EQ(config.app_id, "cfg");
  EXPECT_NE(log.Text().find("[ParseCmd]: [ForceChannel][Origin]:2345 [Force]: 12345\n"), std::string::npos);
}

// Runs a program to its end; the exit code, or -1 when it could not start or ended otherwise.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& extra_env = "") {
  std::vector<std::string> texts = {program};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers stay valid because texts is not resized after this loop.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::string env_entry = extra_env;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  // The extra entry goes after the inherited ones; an empty extra_env adds nothing.
  if (!env_entry.empty()) envp.push_back(env_entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // No file actions or attributes, and the path is used as given, not looked up in PATH.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  // A wait cut short by a signal is retried; any other error gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal also gives -1, the same as one that could not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Probe, ReportsCommandLineValuesThatAreOutOfRangeOrNotUtf8) {
  const fs::path out = testsupport::MakeTestDir("probe_bytes") / "probe.json";
  // The = form of the option, with a value below the unsigned range, and an app id holding a byte
  // that is not valid UTF-8.
  ASSERT_EQ(RunProgram(ZV_PROBE_PATH, {"--force-channel=-1", "--app-id", "a\xFF" "b"}, "ZV_PROBE_OUT=" + out.string()), 0);
  const json probe = json::parse(ReadFile(out));
  EXPECT_EQ(probe["config"]["channel_id"], 2000);  // "-1" is out of range: the default stays
  EXPECT_EQ(probe["config"]["app_id"], "a\xEF\xBF\xBD" "b");
}

TEST(Zvstamp, StampedInstallerReadsItsOwnConfigurationAndCommandLine) {
  const fs::path dir = testsupport::MakeTestDir("zvstamp");
  const fs::path installer = dir / "Setup.exe";
  // A copy of the probe is stamped, so that it reads the configuration appended to its own file.
  fs::copy_file(ZV_PROBE_PATH, installer);
  const std::string original = ReadFile(installer);
  const std::string text = R"({"channel_id":2345,"install_mode":1,"app_id":"com.example.game"})";
  const fs::path config_file = WriteFile(dir / "config.json", text);

  // zvstamp with --lower-case-md5 appends exactly what BuildAppendix gives with the same option,
  // and nothing else.
  ASSERT_EQ(RunProgram(ZV_ZVSTAMP_PATH, {"--lower-case-md5", installer.string(), config_file.string()}), 0);
  EXPECT_EQ(ReadFile(installer), original + zvstamp::BuildAppendix(text, {.lower_case_md5 = true}));

  const fs::path out = dir / "probe.json";
  // --mode 2 beats the stamped install_mode 1. --colour is not an option the probe knows: its
  // value and the bare argument end up in rest, without the option's name.
  ASSERT_EQ(RunProgram(installer.string(), {"--mode", "2", "--colour", "red", "left over"}, "ZV_PROBE_OUT=" + out.string()), 0);
  const json probe = json::parse(ReadFile(out));
  EXPECT_EQ(probe["install_source"], text);
  EXPECT_EQ(probe["from_source"], text);
  EXPECT_EQ(probe["config"]["channel_id"], 2345);
  EXPECT_EQ(probe["config"]["app_id"], "com.example.game");
  EXPECT_EQ(probe["config"]["install_mode"], 2);
  EXPECT_EQ(probe["rest"], json::array({"red", "left over"}));
}

TEST(Zvstamp, RefusesWhatItCannotStamp) {
  const fs::path dir = testsupport::MakeTestDir("zvstamp_refuses");
  const fs::path installer = WriteFile(dir / "Setup.exe", kProgram);
  // Exit code 1 for an empty or missing configuration file, 2 when the configuration argument is
  // missing; the installer's bytes stay unchanged in every case.
  EXPECT_EQ(RunProgram(ZV_ZVSTAMP_PATH, {installer.string(), WriteFile(dir / "empty.json", "").string()}), 1);
  EXPECT_EQ(RunProgram(ZV_ZVSTAMP_PATH, {installer.string(), (dir / "missing.json").string()}), 1);
  EXPECT_EQ(RunProgram(ZV_ZVSTAMP_PATH, {installer.string()}), 2);
  EXPECT_EQ(ReadFile(installer), kProgram);
}

}  // namespace
