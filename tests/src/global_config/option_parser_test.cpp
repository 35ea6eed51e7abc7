/*
 * Checks cmdline::Parser with three options of int32, uint64 and string type, then
 * GlobalConfig::ParseCmd, which copies the parsed options into config fields and logs the outcome.
 * A GlobalConfig parses its arguments when it is built: its errors can be read before ParseCmd
 * runs. Parser cases list the options expected to be set, the arguments left over, and errors that
 * must be among those recorded, not the full list.
 */
#include "src/global_config/option_parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "src/global_config/global_config.h"
#include "tests/src/global_config/log_capture.h"

namespace {

using nlohmann::json;

struct ParseCase {
  const char* what;
  // The program path is added in front by the loop.
  std::vector<std::string> args;           // after the program path
  std::map<std::string, std::string> set;  // the options given, with their values as text
  std::vector<std::string> rest;           // ordinary arguments
  std::vector<std::string> errors;         // among the recorded errors
};

// The value of a set option as text, whatever its type.
std::string ValueText(const cmdline::Parser& parser, const std::string& name) {
  if (name == "mode") return fmt::format("{}", parser.Get<int32_t>(name));
  if (name == "force-channel") return fmt::format("{}", parser.Get<uint64_t>(name));
  return parser.Get<std::string>(name);
}

TEST(OptionParser, FormsAndEdgeCases) {
  // Numbers take a sign and a leading blank but refuse a trailing blank, letters or an empty
  // value. An error always joins name and value with "=", even when they were given apart. When
  // --mode swallows "--app-id" as its value, "abc" is left as an ordinary argument. Unknown long
  // options are named without their value, which then counts as ordinary, "-xy" yields one error
  // per letter, and a lone "-" is ordinary.
  const ParseCase cases[] = {
      {"separate value", {"--mode", "2"}, {{"mode", "2"}}, {}, {}},
      {"joined value", {"--mode=2"}, {{"mode", "2"}}, {}, {}},
      {"sign", {"--mode=+3"}, {{"mode", "3"}}, {}, {}},
      {"negative", {"--mode", "-3"}, {{"mode", "-3"}}, {}, {}},
      {"leading blank", {"--mode", " 2"}, {{"mode", "2"}}, {}, {}},
      {"trailing blank", {"--mode", "2 "}, {}, {}, {"option value is invalid: --mode=2 "}},
      {"trailing letters", {"--mode=2x"}, {}, {}, {"option value is invalid: --mode=2x"}},
      {"empty number", {"--mode="}, {}, {}, {"option value is invalid: --mode="}},
      {"beyond 32 bits", {"--mode=2147483648"}, {}, {}, {"option value is invalid: --mode=2147483648"}},
      {"32-bit minimum", {"--mode=-2147483648"}, {{"mode", "-2147483648"}}, {}, {}},
      {"64-bit maximum", {"--force-channel=18446744073709551615"}, {{"force-channel", "18446744073709551615"}}, {}, {}},
      {"beyond 64 bits", {"--force-channel=18446744073709551616"}, {}, {}, {"option value is invalid: --force-channel=18446744073709551616"}},
      {"negative unsigned", {"--force-channel=-1"}, {}, {}, {"option value is invalid: --force-channel=-1"}},
      {"negative unsigned after a blank", {"--force-channel", " -5"}, {}, {}, {"option value is invalid: --force-channel= -5"}},
      {"unsigned with a plus sign", {"--force-channel=+7"}, {{"force-channel", "7"}}, {}, {}},
      {"next option taken as the value", {"--mode", "--app-id", "abc"}, {}, {"abc"}, {"option value is invalid: --mode=--app-id"}},
      {"dash value for a text", {"--app-id", "-x"}, {{"app-id", "-x"}}, {}, {}},
      {"empty text", {"--app-id="}, {{"app-id", ""}}, {}, {}},
      {"equals inside the value", {"--app-id=a=b", "--mode", "1"}, {{"app-id", "a=b"}, {"mode", "1"}}, {}, {}},
      {"last valid repetition wins", {"--mode", "1", "--mode", "x", "--mode", "2"}, {{"mode", "2"}}, {}, {}},
      {"invalid repetition keeps the earlier", {"--mode", "1", "--mode", "x"}, {{"mode", "1"}}, {}, {}},
      {"missing value", {"--app-id", "a", "--mode"}, {{"app-id", "a"}}, {}, {"option needs value: --mode"}},
      {"unknown options",
       {"--colour", "5", "-xy", "--mode=1", "--size=3", "-"},
       {{"mode", "1"}},
       {"5", "-"},
       {"undefined option: --colour", "undefined short option: -x", "undefined short option: -y", "undefined option: --size"}},
      {"ordinary arguments", {"plain", "--app-id", "a", "other"}, {{"app-id", "a"}}, {"plain", "other"}, {}},
      {"options not given", {}, {}, {}, {"need option: --mode", "need option: --app-id", "need option: --force-channel"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh parser per case, so no values or errors carry over.
    cmdline::Parser parser;
    parser.Add<int32_t>("mode");
    parser.Add<uint64_t>("force-channel");
    parser.Add<std::string>("app-id");
    std::vector<std::string> args = {"/opt/installer/Setup.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    parser.Parse(args);

    // All three names are checked in each case, so an option set by mistake fails as well.
    for (const std::string name : {"mode", "force-channel", "app-id"}) {
      const auto expected = c.set.find(name);
      EXPECT_EQ(parser.Exist(name), expected != c.set.end()) << name;
      // The value is compared only when both sides agree the option is set; otherwise the failed
      // Exist check already reports the case.
      if (expected != c.set.end() && parser.Exist(name)) {
        EXPECT_EQ(ValueText(parser, name), expected->second) << name;
      }
    }
    EXPECT_EQ(parser.rest(), c.rest);
    // Only membership is checked, since most cases also record "need option" errors for the
    // options they leave out.
    for (const std::string& error : c.errors) {
      EXPECT_NE(std::ranges::find(parser.errors(), error), parser.errors().end()) << error;
    }
  }
}

TEST(OptionParser, NotGivenOptionsHoldZeroValues) {
  cmdline::Parser parser;
  parser.Add<int32_t>("mode");
  parser.Add<std::string>("app-id");
  // Parse returns false here: mode's value is invalid and app-id is missing.
  EXPECT_FALSE(parser.Parse({"prog", "--mode=x"}));
  // An option not given holds its type's zero value.
  EXPECT_EQ(parser.Get<int32_t>("mode"), 0);
  EXPECT_EQ(parser.Get<std::string>("app-id"), "");
  // Asking about a name never added throws rather than answering false.
  EXPECT_THROW(parser.Exist("colour"), std::out_of_range);

  cmdline::Parser complete;
  complete.Add<int32_t>("mode");
  complete.Add<std::string>("app-id");
  // Values of zero or empty text still count as given, so Parse succeeds.
  EXPECT_TRUE(complete.Parse({"prog", "--mode=0", "--app-id="}));
  EXPECT_TRUE(complete.Exist("mode"));
}

std::vector<std::string> Args(std::vector<std::string> options) {
  options.insert(options.begin(), "/opt/installer/Setup.exe");
  return options;
}

// Any non-zero number, even -1 or 7, sets a flag to true, and --app-install-mode feeds
// install_priority.
TEST(ParseCmd, AppliesEveryOptionToItsField) {
  GlobalConfig config(Args({"--force-channel", "4300000000", "--mode", "2", "--pullup-type", "0",
                            "--show-install-tips", "1", "--disable-self-update", "7", "--full-install", "-1",
                            "--auto-start-market", "0", "--client-type", "4", "--create-desktop-link", "0",
                            "--create-start-menu-link", "0", "--show-tray-icon", "0", "--engine-type", "5",
                            "--install-action", "1", "--install-ui", "1", "--app-install-mode", "1",
                            "--app-id", "com.example.game", "--from-source", "{}",
                            "--download-directory", "/data/dl dir", "--pseudo-protocol", "zerivivo://x",
                            "--sdk-product", "sdk"}));
  // The errors are read before ParseCmd because the constructor has already parsed.
  EXPECT_TRUE(config.parser.errors().empty()) << config.parser.errors().front();
  config.ParseCmd();
  EXPECT_EQ(config.channel_id, 4300000000u);
  EXPECT_EQ(config.install_mode, 2);
  EXPECT_EQ(config.pullup_type, 0);
  EXPECT_TRUE(config.show_install_tips);
  EXPECT_TRUE(config.disable_self_update);
  EXPECT_TRUE(config.full_install);
  EXPECT_EQ(config.auto_start_market, 0);
  EXPECT_EQ(config.client_type, 4);
  EXPECT_EQ(config.create_desktop_link, 0);
  EXPECT_EQ(config.create_start_menu_link, 0);
  EXPECT_EQ(config.show_tray_icon, 0);
  EXPECT_EQ(config.engine_type, 5);
  EXPECT_EQ(config.install_action, 1);
  EXPECT_EQ(config.install_ui, 1);
  EXPECT_EQ(config.install_priority, 1);
  EXPECT_EQ(config.app_id, "com.example.game");
  EXPECT_EQ(config.download_dir, std::filesystem::path("/data/dl dir"));
  EXPECT_EQ(config.client_pseudo_protocol, "zerivivo://x");
  EXPECT_EQ(config.sdk_product, "sdk");
  // "from-source" is read with the install configuration, not here.
  EXPECT_EQ(config.install_source, "");
  // Slicing to InstallConfig shows its JSON still has exactly its twenty keys, with none of
  // GlobalConfig's own fields.
  EXPECT_EQ(json(static_cast<const InstallConfig&>(config)).size(), 20u);
}

TEST(ParseCmd, OptionsNotGivenLeaveTheirFields) {
  // An invalid --mode value and unknown options must neither stop the parse nor reach any field.
  GlobalConfig config(Args({"--full-install", "0", "--mode", "x", "--colour", "5", "-q"}));
  config.install_mode = 1;
  config.app_id = "from the configuration";
  config.ParseCmd();
  // A given zero turns the flag off.
  EXPECT_FALSE(config.full_install);
  // Without --download-directory the folder stays an empty path.
  EXPECT_EQ(config.download_dir, std::filesystem::path());
  InstallConfig expected;
  expected.install_mode = 1;
  expected.app_id = "from the configuration";
  // Fields set before ParseCmd survive when their options are absent or invalid.
  EXPECT_EQ(json(static_cast<const InstallConfig&>(config)), json(expected));
}

// The channel line shows the value before and after the forced one, and the closing line reports
// pull-up type and install mode.
TEST(ParseCmd, LogsTheChannelChangeAndTheClosingLine) {
  testsupport::LogCapture log("parse_cmd");
  GlobalConfig config(Args({"--force-channel", "12345", "--pullup-type", "2"}));
  config.channel_id = 2345;
  config.ParseCmd();
  const std::string text = log.Text();
  EXPECT_NE(text.find("[ParseCmd]: [ForceChannel][Origin]:2345 [Force]: 12345\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[ParseCmd]: [PullupType]: 2 [InstallMode]: 0\n"), std::string::npos) << text;
}

// Without --force-channel no channel line is written, and the closing line shows the defaults 1
// and 0.
TEST(ParseCmd, NoChannelLineWithoutTheOption) {
  testsupport::LogCapture log("parse_cmd_plain");
  GlobalConfig config(Args({}));
  config.ParseCmd();
  const std::string text = log.Text();
  EXPECT_EQ(text.find("ForceChannel"), std::string::npos) << text;
  EXPECT_NE(text.find("[ParseCmd]: [PullupType]: 1 [InstallMode]: 0\n"), std::string::npos) << text;
}

}  // namespace
