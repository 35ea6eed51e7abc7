#include "utils/image_disc.h"

#include <gtest/gtest.h>

#include "tests/support/drive_test_machine.h"
#include "tests/support/fake_registry.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using testsupport::DriveTestMachine;
using testsupport::kGiB;

constexpr char kClientKey[] = "SOFTWARE\\Corvane\\Zerivivo";

class ImageDiscTest : public testing::Test {
 protected:
  void SetUp() override { ClientPaths::Instance().Init(L"Zerivivo"); }

  // Places the client's install folder (and so its Image folder) beneath `folder`.
  static void InstallBeneath(const fs::path& folder) {
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"InstallPath",
                               Utf8ToWide((folder / "Zerivivo").string())));
  }
  static std::optional<uint64_t> Written() {
    return RegReadQword(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"VDIImageDiscType");
  }

  testsupport::FakeRegistry registry_;
};

TEST_F(ImageDiscTest, UpdateWritesWhetherTheImageFolderIsOnASolidStateDrive) {
  struct Case {
    const char* name;
    bool c_ssd;
    bool d_ssd;
    bool image_on_d;
    uint64_t expected;
  };
  const Case cases[] = {
      {"no solid-state drive", false, false, true, 0},
      {"image on the solid-state drive", false, true, true, 1},
      {"image on the hard disk beside it", false, true, false, 0},
      {"image on a solid-state C", true, false, false, 1},
  };
  for (const Case& c : cases) {
    DriveTestMachine machine("image-disc");
    const std::string c_disk = machine.AddDisk({.ssd = c.c_ssd});
    const std::string d_disk = machine.AddDisk({.ssd = c.d_ssd});
    machine.AddC(c_disk, "ext4", 10 * kGiB);
    const fs::path d = machine.AddVolume(d_disk, "vfat", 10 * kGiB);
    InstallBeneath(c.image_on_d ? d : DriveTestMachine::root() / "opt");

    UpdateVdiImageDiscType();
    EXPECT_EQ(Written(), c.expected) << c.name;
  }
}

TEST_F(ImageDiscTest, AnswerFromTheRegistryKeptOnceFound) {
  // The first call starts the update in the background; it ends before the fake hives do. It
  // cannot disturb the test: the first hive refuses its write, and into any later hive it writes
  // the 1 that the test puts there (the Image folder lies on C, a solid-state drive).
  DriveTestMachine machine("image-disc-cache");
  const std::string disk = machine.AddDisk();
  machine.AddC(disk, "ext4", 10 * kGiB);
  registry_.machine().DenyWrites(kClientKey);

  EXPECT_EQ(GetVdiImageDiscType(), 0) << "never written: 0, nothing kept";

  registry_.ReplaceMachine();
  ASSERT_TRUE(RegWriteQword(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"VDIImageDiscType", 1));
  EXPECT_EQ(GetVdiImageDiscType(), 1);

  registry_.ReplaceMachine();
  EXPECT_EQ(GetVdiImageDiscType(), 1) << "kept for the rest of the process";
  WaitForVdiImageDiscUpdate();
}

}  // namespace
}  // namespace utils
