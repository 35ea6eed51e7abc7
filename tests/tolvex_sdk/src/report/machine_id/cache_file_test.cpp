/*
 * Checks the decision made on a cache file's text: whether its stored id is taken for the hardware
 * digests seen now, or whether the file is an older one to upgrade. It also checks that content
 * written by CacheContent reads back as taken. File builds the INI text with the id in config1,
 * the adapter, disk and processor digests in config2 to config4, and the format mark in config5.
 * Each table row carries its name into failure messages.
 */
#include "tolvex_sdk/src/report/machine_id/cache_file.h"

#include <gtest/gtest.h>

#include <string>

namespace ZKMacID {
namespace {

const std::string kId = "00112233445566778899aabbccddeeff";
const std::string kMac(32, 'a');
const std::string kDisk(32, 'b');
const std::string kCpu(32, 'c');
const std::string kOther(32, 'e');

// Passing nullptr as the format writes the file as older files were laid out, without config5. An
// empty digest writes an empty value.
std::string File(const std::string& id, const std::string& mac, const std::string& disk, const std::string& cpu,
                 const char* format = "1") {
  std::string text = "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + mac + "\r\nconfig3=" + disk + "\r\nconfig4=" + cpu + "\r\n";
  if (format != nullptr) text += std::string("config5=") + format + "\r\n";
  return text;
}

TEST(CacheFileTest, CheckOfAnExistingFile) {
  const PartDigests all{kMac, kDisk, kCpu};
  const PartDigests no_disk{kMac, "", kCpu};
  struct Case {
    const char* name;
    std::string content;
    PartDigests now;
    bool taken;
    bool upgrade;
  };
  // As the rows expect, the processor digest must match, and so must at least one of adapter and
  // disk. A part recorded empty must still be absent now, but a part the file recorded may since
  // have gone. An older file with an empty disk entry is not taken. It is marked for upgrade
  // instead, but only when its id is valid and the processor is known now.
  const Case cases[] = {
      {"everything unchanged", File(kId, kMac, kDisk, kCpu), all, true, false},
      {"disk changed, adapter and processor kept", File(kId, kMac, kOther, kCpu), all, true, false},
      {"adapter changed, disk and processor kept", File(kId, kOther, kDisk, kCpu), all, true, false},
      {"digests compared without case", File(kId, std::string(32, 'A'), kOther, std::string(32, 'C')), all, true, false},
      {"processor changed", File(kId, kMac, kDisk, kOther), all, false, false},
      {"adapter and disk changed", File(kId, kOther, kOther, kCpu), all, false, false},
      {"a part present now that the file lacks", File(kId, kMac, "", kCpu), all, false, false},
      {"a part the file has is gone now", File(kId, kMac, kDisk, kCpu), no_disk, true, false},
      {"id not 32 characters", File(kId + "00", kMac, kDisk, kCpu), all, false, false},
      {"id not hexadecimal", File(std::string(32, 'x'), kMac, kDisk, kCpu), all, false, false},
      {"older file without the disk, no disk now", File(kId, kMac, "", kCpu, nullptr), no_disk, false, true},
      {"same with the format mark", File(kId, kMac, "", kCpu), no_disk, true, false},
      {"older file with all three parts", File(kId, kMac, kDisk, kCpu, nullptr), all, true, false},
      {"older file, processor unknown now", File(kId, kMac, "", kCpu, nullptr), PartDigests{kMac, "", ""}, false, false},
      {"older file with a bad id is not upgraded", File("short", kMac, "", kCpu, nullptr), no_disk, false, false},
      {"empty file", "", all, false, false},
  };
  for (const Case& c : cases) {
    const CacheCheck check = CheckCacheContent(c.content, c.now);
    EXPECT_EQ(check.taken, c.taken) << c.name;
    EXPECT_EQ(check.upgrade, c.upgrade) << c.name;
    // The id is compared only when the check is taken, since only a taken check is expected to
    // carry the file's id.
    if (check.taken) {
      EXPECT_EQ(MachineIdText(check.id), kId) << c.name;
    }
  }
}

TEST(CacheFileTest, ContentHoldsIdDigestsAndTheFormatMark) {
  MachineIdBytes id{};
  // Byte i is i*0x11, so the 16 bytes run 00, 11, ..., ff and print exactly as kId.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i * 0x11);
  EXPECT_EQ(CacheContent(id, {kMac, "", kCpu}),
            "[Profile]\r\nconfig1=" + kId + "\r\nconfig2=" + kMac + "\r\nconfig3=\r\nconfig4=" + kCpu + "\r\nconfig5=1\r\n");
  // What CacheContent writes must pass the check against the same digests it was written with.
  EXPECT_TRUE(CheckCacheContent(CacheContent(id, {kMac, "", kCpu}), {kMac, "", kCpu}).taken);
}

}  // namespace
}  // namespace ZKMacID
