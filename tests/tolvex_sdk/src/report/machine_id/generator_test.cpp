/*
 * Tests CSeqIDGenerator end to end on a fake machine with one eth0 adapter, one vda disk, and a
 * cache file in a test folder. A CPUID function that answers only the brand leaves supplies the
 * processor. Generate runs the generator and returns the id as hex text. Md5Hex and CacheText
 * rebuild what the id and the cache file should hold, so each test states the expected composition
 * in plain digests. Cases cover first generation, reuse of the cached id, recomposition after a
 * processor change, upgrade of an older file, the placeholder address, and a symlink where the
 * file should be.
 */
#include "tolvex_sdk/src/report/machine_id/generator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "utils/md5.h"

namespace ZKMacID {
namespace {

namespace fs = std::filesystem;

// MD5 as the cache file writes it.
std::string Md5Hex(const std::string& text) {
  MachineIdBytes digest{};
  utils::MD5Context context;
  utils::MD5Init(context);
  utils::MD5Update(context, text.data(), static_cast<uint32_t>(text.size()));
  // MD5Final's result is checked so that a failure shows up in the calling test.
  EXPECT_TRUE(utils::MD5Final(digest.data(), context));
  return MachineIdText(digest);
}

// Answers the brand leaves with `brand` (nothing for other leaves, or for an empty brand).
platform::sysinfo::CpuidFn BrandCpuid(std::string brand) {
  return [brand](uint32_t leaf) -> std::optional<platform::sysinfo::CpuidRegisters> {
    // The brand string spans leaves 0x80000002 to 0x80000004, 16 bytes each, so leaf 0x80000003
    // answers bytes 16 to 31. Brands longer than 48 bytes are cut, and shorter ones are padded
    // with NULs.
    if (brand.empty() || leaf < 0x80000002u || leaf > 0x80000004u) return std::nullopt;
    char bytes[48] = {};
    std::memcpy(bytes, brand.data(), std::min(brand.size(), sizeof bytes));
    platform::sysinfo::CpuidRegisters registers;
    std::memcpy(&registers, bytes + 16 * (leaf - 0x80000002u), 16);
    return registers;
  };
}

class GeneratorTest : public testing::Test {
 protected:
  GeneratorTest() : machine_("generator") {
    cache_ = testsupport::MakeTestDir("generator-cache") / "GlobalMgr.db";
    SetAdapter("00:1b:21:0a:0b:0c");
    SetDisk("SERIAL1");
  }

  void SetAdapter(const std::string& address) {
    machine_.WriteSys("class/net/eth0/type", "1\n");
    machine_.WriteSys("class/net/eth0/ifindex", "2\n");
    machine_.WriteSys("class/net/eth0/address", address + "\n");
  }
  void SetDisk(const std::string& serial) {
    // The disk is registered only once; later calls just rewrite its serial.
    if (!fs::exists(machine_.sys() / "class/block/vda")) machine_.AddDisk({.name = "vda", .major = 252, .minor = 0});
    machine_.WriteSys("class/block/vda/serial", serial + "\n");
  }
  void RemoveDisk() { fs::remove(machine_.sys() / "class/block/vda"); }

  std::string Generate(const std::string& brand, const fs::path& cache) {
    MachineIdBytes id{};
    EXPECT_TRUE(CSeqIDGenerator({machine_.machine(), BrandCpuid(brand), cache}).Generate(id));
    return MachineIdText(id);
  }
  std::string Generate(const std::string& brand = kBrand) { return Generate(brand, cache_); }

  static std::string CacheText(const std::string& id, const std::string& mac, const std::string& disk,
                               const std::string& cpu) {
    return "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + mac + "\r\nconfig3=" + disk + "\r\nconfig4=" + cpu +
           "\r\nconfig5=1\r\n";
  }

  static constexpr const char* kBrand = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  testsupport::FakeMachine machine_;
  fs::path cache_;
};

TEST_F(GeneratorTest, FirstGenerationComposesTheIdAndCachesIt) {
  const std::string id = Generate();
  // The address enters as twelve lowercase hex digits without colons, directly followed by the
  // serial.
  EXPECT_EQ(id, Md5Hex("001b210a0b0cSERIAL1"));  // adapter and disk; the brand only digested
  EXPECT_EQ(testsupport::ReadFile(cache_),
            CacheText(id, Md5Hex("001b210a0b0c"), Md5Hex("SERIAL1"), Md5Hex(kBrand)));
}

TEST_F(GeneratorTest, TheCachedIdSurvivesAChangedDiskOrAdapter) {
  const std::string id = Generate();
  const std::string cached = testsupport::ReadFile(cache_);
  SetDisk("SERIAL2");
  EXPECT_EQ(Generate(), id);
  SetDisk("SERIAL1");
  SetAdapter("00:1b:21:ff:ff:ff");
  EXPECT_EQ(Generate(), id);
  // Each step changes only one of disk and adapter while the processor still matches.
  EXPECT_EQ(testsupport::ReadFile(cache_), cached);  // taken from the file, which stays
}

TEST_F(GeneratorTest, AChangedProcessorRecomposesTheIdAndRewritesTheFile) {
  const std::string id = Generate();
  // The brand decides whether the file is taken, but is no part of a composed id.
  EXPECT_EQ(Generate("AMD Ryzen 7 5800X 8-Core Processor"), id);
  EXPECT_EQ(testsupport::ReadFile(cache_), CacheText(id, Md5Hex("001b210a0b0c"), Md5Hex("SERIAL1"),
                                                     Md5Hex("AMD Ryzen 7 5800X 8-Core Processor")));
  SetDisk("SERIAL2");
  SetAdapter("00:1b:21:ff:ff:ff");
  // The file now holds the AMD brand digest, but adapter and disk both differ from it, so the file
  // is not taken and the id is composed anew.
  EXPECT_EQ(Generate("AMD Ryzen 7 5800X 8-Core Processor"), Md5Hex("001b21ffffffSERIAL2"));
}

TEST_F(GeneratorTest, AnOlderFileIsUpgradedWithTheProcessorBrand) {
  RemoveDisk();
  testsupport::WriteFile(cache_, "[Profile]\r\nconfig1=" + std::string(32, '1') + "\r\nconfig2=" +
                                     Md5Hex("001b210a0b0c") + "\r\nconfig3=\r\nconfig4=" + Md5Hex(kBrand) + "\r\n");
  const std::string id = Generate();
  // With no disk, the upgraded id is composed from the address and the brand instead of keeping
  // the file's id of 1 digits. The file is then rewritten with the format mark.
  EXPECT_EQ(id, Md5Hex(std::string("001b210a0b0c") + kBrand));
  EXPECT_EQ(testsupport::ReadFile(cache_), CacheText(id, Md5Hex("001b210a0b0c"), "", Md5Hex(kBrand)));
}

TEST_F(GeneratorTest, WithoutHardwareOrCacheThePlaceholderAddressServes) {
  RemoveDisk();
  fs::remove_all(machine_.sys() / "class/net");
  // An empty brand makes the CPUID function answer nothing, and an empty path gives no cache. The
  // id is therefore the digest of the placeholder address, and nothing is written.
  EXPECT_EQ(Generate("", {}), Md5Hex("1a2b3c4d5e6f"));
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(GeneratorTest, ALinkInPlaceOfTheCacheIsNotFollowed) {
  const fs::path target = testsupport::MakeTestDir("generator-link") / "elsewhere";
  testsupport::WriteFile(target, "untouched");
  fs::create_symlink(target, cache_);
  // The id is still composed, and the file the link points to keeps its content.
  EXPECT_EQ(Generate(), Md5Hex("001b210a0b0cSERIAL1"));
  EXPECT_EQ(testsupport::ReadFile(target), "untouched");
}

}  // namespace
}  // namespace ZKMacID
