/*
 * Checks the query payload helpers: the MakeQueryData/ParseQueryData round trip with its type
 * checks, which names IsValidResponseChannel accepts, and that MakeResponseChannelName gives a
 * new, valid name on each call.
 */
#include <gtest/gtest.h>

#include <string>

#include "ipc/ipc_query.h"
#include "utils/processes.h"
#include "utils/text.h"

namespace {

using nlohmann::json;

TEST(QueryDataTest, RequestPayloadRoundTripsAndIsChecked) {
  const json made = ipc::MakeQueryData(50001, {{"channel_id", 7}});
  EXPECT_EQ(made.dump(), R"({"data":{"channel_id":7},"query_id":50001})");
  const ipc::QueryData parsed = ipc::ParseQueryData(made);
  EXPECT_EQ(parsed.query_id, 50001);
  EXPECT_EQ(parsed.data, json({{"channel_id", 7}}));
  // A fractional query_id is cut, so 3.7 gives 3. A missing key, a string or out-of-range id, or a
  // non-object throws std::invalid_argument.
  EXPECT_EQ(ipc::ParseQueryData(json::parse(R"({"query_id":3.7,"data":null})")).query_id, 3);

  for (const char* bad : {R"({"data":1})", R"({"query_id":1})", R"({"query_id":"1","data":1})",
                          R"({"query_id":1e20,"data":1})", R"([1])", "null"}) {
    EXPECT_THROW(ipc::ParseQueryData(json::parse(bad)), std::invalid_argument) << bad;
  }
}

TEST(QueryDataTest, ResponseChannelNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  // These names are refused: empty, dot or dot-dot, containing a slash or backslash, containing
  // NUL or control characters, or too long. 150 bytes pass but 250 do not.
  const Case cases[] = {
      {"zerivivo-installer-0B9D3C2A-1111-2222-3333-444455556666", true},
      {"Setup.exe-x", true},
      {"名字-1", true},
      {std::string(150, 'x'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"../../etc/passwd", false},
      {"a/b", false},
      {"a\\b", false},
      {"Global\\x", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\x7f", false},
      {std::string(250, 'x'), false},
      {std::string(100, '\xe5'), false},  // escaped to three bytes each: too long
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ipc::IsValidResponseChannel(c.name), c.valid) << c.name;
  }
}

TEST(QueryDataTest, EveryQueryGetsAValidChannelOfItsOwn) {
  const std::string first = ipc::MakeResponseChannelName();
  const std::string prefix = utils::WideToUtf8(utils::GetExeFileName()) + "-";
  ASSERT_EQ(first.substr(0, prefix.size()), prefix);
  // The name is the executable's UTF-8 file name, a dash and a 36-character unique part.
  EXPECT_EQ(first.size(), prefix.size() + 36);
  EXPECT_TRUE(ipc::IsValidResponseChannel(first));
  EXPECT_NE(ipc::MakeResponseChannelName(), first);
}

}  // namespace
