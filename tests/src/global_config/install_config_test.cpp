/*
 * Checks InstallConfig's JSON conversion from both sides: the defaults under their keys, how each
 * class of field reads each JSON type, that non-objects and unknown keys leave every field alone,
 * and that all twenty keys map to their fields. Each case reads a one-key object into a default
 * config and compares the whole written JSON. A reader that touched any other field would
 * therefore fail as well.
 */
#include "src/global_config/install_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// client_type defaults to -1, unlike the other integers, most of which default to 0 or 1.
TEST(InstallConfig, DefaultsUnderTheirKeys) {
  const json expected = json::parse(R"({
    "channel_id": 2000, "build_id": 0, "source_trace": "", "version": "1.0.0.0", "client_type": -1,
    "zerivivo_main_version": "1.0.0.0", "app_type": 0, "app_id": "", "display_name": "",
    "auto_start_market": 1, "create_desktop_link": 1, "create_start_menu_link": 1, "create_service": 1,
    "show_tray_icon": 1, "client_pseudo_protocol": "", "carousel_image_url": [], "install_mode": 0,
    "pullup_type": 1, "app_pullup_type": 0, "install_priority": 0})");
  EXPECT_EQ(json(InstallConfig{}), expected);
  EXPECT_EQ(json(InstallConfig{}).dump().substr(0, 15), R"({"app_id":"","a)");  // keys written in sorted order
}

// One field of each class against each JSON type. `expected` is the field's value afterwards as
// JSON; nullptr means the reader throws.
struct FieldCase {
  const char* key;
  const char* value;
  const char* expected;
};

TEST(InstallConfig, FieldClassAgainstJsonType) {
  // Numbers are cut toward zero. For the unsigned field, -5 wraps to 2^64 - 5 =
  // 18446744073709551611 and -0.5 becomes 0, yet -1.0 and 1e30 throw. The enumeration keeps the
  // low 32 bits of a large integer, so 4294967298 = 2^32 + 2 gives 2, but it refuses a float at or
  // beyond 2147483648. Plain 32-bit integers take true and false as 1 and 0, which the enumeration
  // refuses.
  const FieldCase cases[] = {
      // unsigned 64-bit
      {"channel_id", "7", "7"},
      {"channel_id", "18446744073709551615", "18446744073709551615"},
      {"channel_id", "-5", "18446744073709551611"},
      {"channel_id", "2300.9", "2300"},
      {"channel_id", "-0.5", "0"},
      {"channel_id", "1e30", nullptr},
      {"channel_id", "-1.0", nullptr},
      {"channel_id", "true", nullptr},
      {"channel_id", R"("2300")", nullptr},
      {"channel_id", "null", nullptr},
      {"channel_id", "[1]", nullptr},
      {"channel_id", "{}", nullptr},
      // enumeration, 32-bit
      {"install_mode", "2", "2"},
      {"install_mode", "-1", "-1"},
      {"install_mode", "2.7", "2"},
      {"install_mode", "-2.7", "-2"},
      {"install_mode", "4294967298", "2"},
      {"install_mode", "2147483647.5", "2147483647"},
      {"install_mode", "2147483648.0", nullptr},
      {"install_mode", "true", nullptr},
      {"install_mode", "false", nullptr},
      {"install_mode", R"("2")", nullptr},
      {"install_mode", "null", nullptr},
      {"install_mode", "[]", nullptr},
      // 32-bit integer
      {"create_desktop_link", "0", "0"},
      {"create_desktop_link", "3.5", "3"},
      {"create_desktop_link", "true", "1"},
      {"create_desktop_link", "false", "0"},
      {"create_desktop_link", R"("1")", nullptr},
      {"create_desktop_link", "null", nullptr},
      {"create_desktop_link", "{}", nullptr},
      // text
      {"app_id", R"("com.example.game")", R"("com.example.game")"},
      {"app_id", R"("")", R"("")"},
      {"app_id", "5", nullptr},
      {"app_id", "true", nullptr},
      {"app_id", "null", nullptr},
      {"app_id", R"(["a"])", nullptr},
      // list of texts
      {"carousel_image_url", R"(["a","b"])", R"(["a","b"])"},
      {"carousel_image_url", "[]", "[]"},
      {"carousel_image_url", R"(["a",1])", nullptr},
      {"carousel_image_url", R"("a")", nullptr},
      {"carousel_image_url", "null", nullptr},
      {"carousel_image_url", "{}", nullptr},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    // The case's value is wrapped as the only key of an object, the shape the reader takes fields
    // from.
    const json input = {{c.key, json::parse(c.value)}};
    InstallConfig config;
    if (c.expected == nullptr) {
      // An invalid type is reported as a json::exception, not by leaving the field unchanged.
      EXPECT_THROW(from_json(input, config), json::exception);
      continue;
    }
    ASSERT_NO_THROW(from_json(input, config));
    // The expected result is the defaults with only the case's key replaced.
    json expected = InstallConfig{};
    expected[c.key] = json::parse(c.expected);
    EXPECT_EQ(json(config), expected);
  }
}

// Arrays, scalars, null, keys that differ only in case, and objects under unknown keys are all
// ignored without an exception; a throw here would fail the test.
TEST(InstallConfig, OnlyObjectsAndKnownKeysChangeFields) {
  for (const char* text : {"{}", "[]", R"([{"channel_id": 5}])", "5", R"("text")", "null",
                           R"({"oem_type": 3, "report_info": {"source_id": 1}, "Channel_Id": 5})"}) {
    SCOPED_TRACE(text);
    InstallConfig config;
    from_json(json::parse(text), config);
    EXPECT_EQ(json(config), json(InstallConfig{}));
  }
}

// Each key gets a distinct value, so a key read into the wrong field shows up. The written JSON
// equal to the input proves the names match in both directions.
TEST(InstallConfig, ReadsEveryKeyIntoItsField) {
  const json input = json::parse(R"({
    "channel_id": 1, "build_id": 2, "source_trace": "t", "version": "v", "client_type": 3,
    "zerivivo_main_version": "m", "app_type": 4, "app_id": "a", "display_name": "d",
    "auto_start_market": 5, "create_desktop_link": 6, "create_start_menu_link": 7, "create_service": 8,
    "show_tray_icon": 9, "client_pseudo_protocol": "p", "carousel_image_url": ["u"], "install_mode": 10,
    "pullup_type": 11, "app_pullup_type": 12, "install_priority": 13})");
  InstallConfig config;
  from_json(input, config);
  EXPECT_EQ(config.build_id, 2u);
  EXPECT_EQ(config.zerivivo_main_version, "m");
  EXPECT_EQ(config.show_tray_icon, 9);
  EXPECT_EQ(config.install_priority, 13);
  EXPECT_EQ(json(config), input);
}

}  // namespace
