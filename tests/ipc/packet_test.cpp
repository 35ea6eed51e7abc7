/*
 * Checks the packet layer: client-type names, the compact, key-sorted JSON that PacketToString
 * writes, replacement of invalid UTF-8, the fields a constructed packet takes from this process,
 * and how from_json checks keys, types and numeric ranges. The last test checks that SendPacket
 * sends nothing while the manager is stopped.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"
#include "ipc/ipc_packet.h"
#include "utils/elevation.h"

namespace {

using nlohmann::json;

// Ids outside the named table map to "UNKNOWN", including 0, negatives and near neighbours such as
// 10007.
TEST(ClientTypeTest, NamesFollowTheTableAndEverythingElseIsUnknown) {
  const std::pair<int32_t, std::string> cases[] = {
      {10001, "AppStore"}, {10008, "Installer"}, {10011, "InstallerDownloader"},
      {20001, "ZiravIzi"}, {70001, "Netbar"},    {0, "UNKNOWN"},
      {10007, "UNKNOWN"},  {12345, "UNKNOWN"},   {-1, "UNKNOWN"},
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(ipc::ClientTypeName(static_cast<ipc::ClientType>(id)), name) << id;
  }
}

TEST(PacketTest, WireTextIsCompactSortedJsonWithEveryPresentKey) {
  ipc::IpcPacket packet;
  packet.from = ipc::ClientType::kInstaller;
  packet.to = ipc::ClientType::kZiravIzi;
  packet.msg_id = 80001;
  packet.data = {{"state", "下载"}, {"progress", 5}};
  packet.unique_id = "0B9D3C2A-1111-2222-3333-444455556666";
  packet.from_process_id = 4242;
  packet.response_channel = "setup-1";
  // Keys come out in alphabetical order with no spaces. uac, handle_self_ipc and to_process_id
  // were never set, yet they appear with the values true, false and 0.
  EXPECT_EQ(ipc::PacketToString(packet),
            "{\"data\":{\"progress\":5,\"state\":\"下载\"},\"from\":10008,"
            "\"from_process_id\":4242,\"handle_self_ipc\":false,\"msg_id\":80001,"
            "\"response_channel\":\"setup-1\",\"to\":20001,\"to_process_id\":0,"
            "\"uac\":true,\"unique_id\":\"0B9D3C2A-1111-2222-3333-444455556666\"}");

  // Resetting each optional field drops its key entirely. A null data is still written as
  // "data":null, so from, msg_id, to and data remain.
  packet.uac.reset();
  packet.handle_self_ipc.reset();
  packet.unique_id.reset();
  packet.from_process_id.reset();
  packet.to_process_id.reset();
  packet.response_channel.reset();
  packet.data = nullptr;
  EXPECT_EQ(ipc::PacketToString(packet), R"({"data":null,"from":10008,"msg_id":80001,"to":20001})");
}

TEST(PacketTest, InvalidUtf8IsWrittenWithReplacementCharacters) {
  ipc::IpcPacket packet;
  packet.data = std::string(
      "a\xff\xfe"
      "b");
  packet.unique_id = std::string("\xc3");
  const std::string text = ipc::PacketToString(packet);
  // Each invalid byte (0xff, 0xfe) becomes its own U+FFFD (EF BF BD), and the lone lead byte 0xc3
  // becomes one as well, so the result parses as valid JSON.
  EXPECT_NE(text.find("\"data\":\"a\xEF\xBF\xBD\xEF\xBF\xBD"
                      "b\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"unique_id\":\"\xEF\xBF\xBD\""), std::string::npos) << text;
  EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded());
}

TEST(PacketTest, BuiltPacketCarriesThisProcess) {
  // The four-argument constructor takes from from this process's client type and uac from its
  // elevation. It gives a 36-character unique_id and this process id, and its last argument sets
  // handle_self_ipc.
  const ipc::IpcPacket packet(ipc::ClientType::kAppStore, 10003, {{"content", "x"}}, true);
  EXPECT_EQ(packet.from, ipc::IpcManager::Instance().client_type());
  EXPECT_EQ(packet.to, ipc::ClientType::kAppStore);
  EXPECT_EQ(packet.uac, utils::IsProcessElevated());
  EXPECT_EQ(packet.handle_self_ipc, true);
  ASSERT_TRUE(packet.unique_id.has_value());
  EXPECT_EQ(packet.unique_id->size(), 36u);
  EXPECT_EQ(packet.from_process_id, static_cast<uint64_t>(getpid()));
  EXPECT_EQ(packet.to_process_id, 0u);
  EXPECT_FALSE(packet.response_channel.has_value());

  const ipc::IpcPacket other(ipc::ClientType::kAppStore, 10003, nullptr, false);
  // Each construction makes a new unique_id. A false handle_self_ipc is still written, while an
  // unset response_channel is left out.
  EXPECT_NE(other.unique_id, packet.unique_id);
  const json written = json::parse(ipc::PacketToString(other));
  EXPECT_EQ(written["handle_self_ipc"], false);
  EXPECT_FALSE(written.contains("response_channel"));
}

TEST(PacketTest, ReadingChecksKeysTypesAndRanges) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The first case is the minimal accepted packet. Each later case drops a required key, gives a
  // wrong JSON type, or gives a number outside int32 or uint64, such as 2147483648 or -1. The last
  // two are not objects at all. Every failure must surface as std::invalid_argument.
  const Case cases[] = {
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{}})", true},
      {R"({"to":10008,"msg_id":50001,"data":{}})", false},
      {R"({"from":10001,"msg_id":50001,"data":{}})", false},
      {R"({"from":10001,"to":10008,"data":{}})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001})", false},
      {R"({"from":"10001","to":10008,"msg_id":50001,"data":{}})", false},
      {R"({"from":true,"to":10008,"msg_id":50001,"data":{}})", false},
      {R"({"from":10001,"to":10008,"msg_id":1e20,"data":{}})", false},
      {R"({"from":10001,"to":10008,"msg_id":-1e20,"data":{}})", false},
      {R"({"from":10001,"to":10008,"msg_id":2147483648,"data":{}})", false},
      {R"({"from":10001,"to":10008,"msg_id":-2147483649,"data":{}})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"uac":null})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"uac":1})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"handle_self_ipc":"true"})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"unique_id":7})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"response_channel":[]})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"to_process_id":-1})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"to_process_id":1e20})", false},
      {R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"from_process_id":"1"})", false},
      {R"([1,2])", false},
      {R"("packet")", false},
  };
  for (const Case& c : cases) {
    ipc::IpcPacket packet;
    if (c.ok) {
      EXPECT_NO_THROW(ipc::from_json(json::parse(c.text), packet)) << c.text;
    } else {
      EXPECT_THROW(ipc::from_json(json::parse(c.text), packet), std::invalid_argument) << c.text;
    }
  }
}

TEST(PacketTest, AbsentKeysKeepTheDefaultsAndFractionsAreCut) {
  ipc::IpcPacket packet;
  // Fractions are cut toward zero: 10008.9 gives 10008 (kInstaller) and 1.9 gives 1. Optional keys
  // that are absent keep the packet's defaults.
  ipc::from_json(json::parse(R"({"from":10001,"to":10008.9,"msg_id":1.9,"data":{}})"), packet);
  EXPECT_EQ(packet.from, ipc::ClientType::kAppStore);
  EXPECT_EQ(packet.to, ipc::ClientType::kInstaller);
  EXPECT_EQ(packet.msg_id, 1);
  EXPECT_EQ(packet.data, json::object());
  EXPECT_EQ(packet.uac, true);
  EXPECT_EQ(packet.handle_self_ipc, false);
  EXPECT_EQ(packet.from_process_id, 0u);
  EXPECT_EQ(packet.to_process_id, 0u);
  EXPECT_FALSE(packet.unique_id.has_value());
  EXPECT_FALSE(packet.response_channel.has_value());

  // The range bounds are inclusive: -2147483648 reads as INT32_MIN and 18446744073709551615 as
  // UINT64_MAX. 7.5 is cut to 7, and -1.5 to -1, which is an unknown client type.
  ipc::from_json(json::parse(R"({"from":-1.5,"to":0,"msg_id":-2147483648,"data":null,
      "uac":false,"handle_self_ipc":true,"unique_id":"u","response_channel":"r",
      "from_process_id":18446744073709551615,"to_process_id":7.5})"),
                 packet);
  EXPECT_EQ(static_cast<int32_t>(packet.from), -1);
  EXPECT_EQ(packet.msg_id, INT32_MIN);
  EXPECT_EQ(packet.uac, false);
  EXPECT_EQ(packet.handle_self_ipc, true);
  EXPECT_EQ(packet.unique_id, "u");
  EXPECT_EQ(packet.response_channel, "r");
  EXPECT_EQ(packet.from_process_id, UINT64_MAX);
  EXPECT_EQ(packet.to_process_id, 7u);
}

TEST(PacketTest, SendingWhileTheBusIsStoppedSendsNothing) {
  // This precondition makes the false result mean "stopped". It holds only if no earlier test in
  // this process started the manager.
  ASSERT_TRUE(ipc::IpcManager::Instance().stopped());
  EXPECT_FALSE(ipc::SendPacket(
      std::make_shared<ipc::IpcPacket>(ipc::ClientType::kAppStore, 10003, nullptr, true),
      utils::IsProcessElevated()));
}

}  // namespace
