// The client-update records' JSON: the written form, and the reader's checks of every component
// value that the install run turns into a file name, a download or an integrity verdict.
#include "src/impl/client_update_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// 32 hex digits in mixed case, which the reader accepts as an md5.
const char kMd5[] = "0123456789abcdefABCDEF0123456789";

// A component that passes every check; each case then changes or removes one key.
json GoodComponent() {
  return {{"size", 1024}, {"type", 2}, {"name", "engine"}, {"url", "https://cdn.example/engine.7z"},
          {"md5", kMd5},  {"version", "1.2.3"}};
}

// Wraps one component under a version, the smallest record the reader accepts.
json Info(const json& component) {
  return {{"version", "9.0.1"}, {"components", json::array({component})}};
}

// The maximum size, a negative type, an upper-case scheme and an empty component version are all
// written and read back unchanged.
TEST(ClientUpdateInfoJsonTest, WrittenCompactWithSortedKeysAndReadBackAlike) {
  ClientUpdateInfo info;
  info.version = "9.0.1";
  info.components = {{18446744073709551615u, kComponentProduct, "store", "https://a.example/s.7z", kMd5, "2"},
                     {0, static_cast<ComponentType>(-7), "x", "HTTPS://b.example/x", kMd5, ""}};
  const std::string without_exp =
      R"({"components":[{"md5":"0123456789abcdefABCDEF0123456789","name":"store","size":18446744073709551615,)"
      R"("type":1,"url":"https://a.example/s.7z","version":"2"},{"md5":"0123456789abcdefABCDEF0123456789",)"
      R"("name":"x","size":0,"type":-7,"url":"HTTPS://b.example/x","version":""}],"version":"9.0.1"})";
  EXPECT_EQ(ClientUpdateInfoText(info), without_exp);
  EXPECT_EQ(ParseClientUpdateInfo(without_exp), info);

  // exp_id is written only when set, and sorted keys place it between components and version.
  info.exp_id = "exp-7";
  const std::string with_exp = ClientUpdateInfoText(info);
  EXPECT_NE(with_exp.find(R"(],"exp_id":"exp-7","version")"), std::string::npos) << with_exp;
  EXPECT_EQ(ParseClientUpdateInfo(with_exp), info);
}

TEST(ClientUpdateInfoJsonTest, TheReaderTakesWhatTheServiceMaySendAndRefusesTheRest) {
  struct Case {
    const char* label;
    const char* key;  // in the component; nullptr: the component as it is
    // Because null marks removal, no case can set a key to JSON null itself.
    json value;       // null with a key: the key removed
    std::optional<uint64_t> size;  // the size read; nothing: refused
    const char* message = "";      // part of the refusal's text
  };
  const json removed;
  // Sizes take floats cut toward zero, and anything from -1 down or from 2^64 up is refused. Types
  // must fit in 32 signed bits. A name must not be empty, ".", "..", or contain a slash, a
  // backslash or NUL. A url must be https with something after the scheme, whose case does not
  // matter. An md5 must be exactly 32 hex digits.
  const std::vector<Case> cases = {
      {"good", nullptr, removed, 1024},
      {"size as a floating number", "size", 1.5e3, 1500},
      {"fractional size cut", "size", 7.9, 7},
      {"size 2^64 - 1", "size", 18446744073709551615u, 18446744073709551615u},
      {"type -2^31", "type", -2147483648LL, 1024},
      {"type 2^31 - 1 as a float", "type", 2147483647.5, 1024},
      {"url scheme in capitals", "url", "HTTPS://cdn.example/e", 1024},
      {"md5 in lower case", "md5", "d41d8cd98f00b204e9800998ecf8427e", 1024},
      {"no md5", "md5", removed, std::nullopt, "\"md5\": missing"},
      {"no version", "version", removed, std::nullopt, "\"version\": missing"},
      {"name a number", "name", 5, std::nullopt, "\"name\": must be a string"},
      {"size a text", "size", "1024", std::nullopt, "\"size\": must be a number"},
      {"size true", "size", true, std::nullopt, "\"size\": must be a number"},
      {"negative size", "size", -1, std::nullopt, "\"size\""},
      {"negative floating size", "size", -0.5, std::nullopt, "\"size\""},
      {"size 2^64", "size", 18446744073709551616.0, std::nullopt, "\"size\""},
      {"size 1e300", "size", 1e300, std::nullopt, "\"size\""},
      {"type 2^31", "type", 2147483648u, std::nullopt, "\"type\""},
      {"type below -2^31", "type", -2147483649LL, std::nullopt, "\"type\""},
      {"type 2^31 as a float", "type", 2147483648.0, std::nullopt, "\"type\""},
      {"type 1e10", "type", 1e10, std::nullopt, "\"type\""},
      {"empty name", "name", "", std::nullopt, "\"name\""},
      {"name .", "name", ".", std::nullopt, "\"name\""},
      {"name ..", "name", "..", std::nullopt, "\"name\""},
      {"name with /", "name", "../../etc", std::nullopt, "\"name\""},
      {"name with \\", "name", "a\\b", std::nullopt, "\"name\""},
      {"name with NUL", "name", std::string("a\0b", 3), std::nullopt, "\"name\""},
      {"http url", "url", "http://cdn.example/e.7z", std::nullopt, "\"url\""},
      {"scheme only", "url", "https://", std::nullopt, "\"url\""},
      {"file url", "url", "file:///etc/passwd", std::nullopt, "\"url\""},
      {"md5 \"null\"", "md5", "null", std::nullopt, "\"md5\""},
      {"md5 of 31 digits", "md5", std::string(kMd5).substr(1), std::nullopt, "\"md5\""},
      {"md5 with a non-digit", "md5", "g123456789abcdef0123456789abcdef", std::nullopt, "\"md5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    json component = GoodComponent();
    // A removed key gets erased; any other value replaces the good one.
    if (c.key != nullptr && c.value.is_null()) component.erase(c.key);
    if (c.key != nullptr && !c.value.is_null()) component[c.key] = c.value;
    const json info = Info(component);
    if (c.size) {
      const ClientUpdateInfo read = info.get<ClientUpdateInfo>();
      ASSERT_EQ(read.components.size(), 1u);
      EXPECT_EQ(read.components[0].size, *c.size);
      // The text parser must read the same record as get does.
      EXPECT_EQ(ParseClientUpdateInfo(info.dump()), read);
    } else {
      try {
        (void)info.get<ClientUpdateInfo>();
        ADD_FAILURE() << "read";
      } catch (const ClientUpdateInfoError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("components[0]: ") + c.message), std::string::npos)
            << e.what();
      }
      // The text parser turns the same refusal into an empty optional instead of an exception.
      EXPECT_EQ(ParseClientUpdateInfo(info.dump()), std::nullopt);
    }
  }
  // The types read as they were sent.
  json extremes = GoodComponent();
  // A float type is cut to 2147483647, the int32 maximum, and -2^31 is read exactly.
  extremes["type"] = 2147483647.5;
  EXPECT_EQ(Info(extremes).get<ClientUpdateInfo>().components[0].type, 2147483647);
  extremes["type"] = -2147483648LL;
  EXPECT_EQ(Info(extremes).get<ClientUpdateInfo>().components[0].type, -2147483648LL);
}

TEST(ClientUpdateInfoJsonTest, TheInfoNeedsItsVersionAndComponentsAndAStringExperimentId) {
  const std::string component = GoodComponent().dump();
  struct Case {
    const char* label;
    std::string text;
    bool reads;
  };
  // The record needs a version and a components array of objects. exp_id may be absent but, when
  // present, must be a string, null included. Unknown keys are ignored, but trailing text or a
  // comment after the object makes the text unreadable.
  const std::vector<Case> cases = {
      {"no experiment id", R"({"version":"1","components":[]})", true},
      {"other keys ignored", R"({"version":"1","components":[],"extra":{"a":1}})", true},
      {"experiment id", R"({"version":"1","exp_id":"e","components":[)" + component + "]}", true},
      {"experiment id null", R"({"version":"1","exp_id":null,"components":[]})", false},
      {"experiment id a number", R"({"version":"1","exp_id":3,"components":[]})", false},
      {"no version", R"({"components":[]})", false},
      {"no components", R"({"version":"1"})", false},
      {"components an object", R"({"version":"1","components":{}})", false},
      {"component not an object", R"({"version":"1","components":[1]})", false},
      {"an array", "[]", false},
      {"not JSON", "{\"version\":", false},
      {"trailing text", R"({"version":"1","components":[]} x)", false},
      {"a comment", R"({"version":"1","components":[]} /* c */)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ParseClientUpdateInfo(c.text).has_value(), c.reads) << c.text;
  }
  // An absent exp_id reads as an empty optional, not as an empty string.
  EXPECT_EQ(ParseClientUpdateInfo(cases[0].text)->exp_id, std::nullopt);
  EXPECT_EQ(ParseClientUpdateInfo(cases[2].text)->exp_id, "e");
}

}  // namespace
