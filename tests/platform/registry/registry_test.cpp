/*
 * Checks how roots map to hives. The classes root is the SOFTWARE\Classes key of the machine hive,
 * and the machine and user roots have separate hives, each with its own file. SetHiveForTesting
 * replaces the user hive until it is given nullptr.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/fs/locations.h"
#include "platform/registry/memory_backend.h"

namespace platform::registry {
namespace {

TEST(RegistryTest, ClassesRootIsTheClassesKeyOfTheMachineHive) {
  EXPECT_EQ(ResolvePath(Root::kClassesRoot, ""), "SOFTWARE\\Classes");
  EXPECT_EQ(ResolvePath(Root::kClassesRoot, "zerivivo\\shell"), "SOFTWARE\\Classes\\zerivivo\\shell");
  EXPECT_EQ(ResolvePath(Root::kLocalMachine, "SOFTWARE\\X"), "SOFTWARE\\X");
  EXPECT_EQ(ResolvePath(Root::kCurrentUser, "SOFTWARE\\X"), "SOFTWARE\\X");
  // Compared by address: both roots give the very same Backend object.
  EXPECT_EQ(&HiveFor(Root::kClassesRoot), &HiveFor(Root::kLocalMachine));
}

TEST(RegistryTest, MachineAndUserHivesAreTheirOwnFiles) {
  Backend& machine = HiveFor(Root::kLocalMachine);
  Backend& user = HiveFor(Root::kCurrentUser);
  ASSERT_NE(&machine, &user);

  ASSERT_EQ(machine.CreateKey("HiveFiles\\Machine"), Status::kOk);
  ASSERT_EQ(user.CreateKey("HiveFiles\\User"), Status::kOk);
  // Checked only after the writes, since a hive file need not exist before its first write.
  EXPECT_TRUE(std::filesystem::exists(fs::MachineRegistryFile()));
  EXPECT_TRUE(std::filesystem::exists(fs::UserRegistryFile()));
  EXPECT_EQ(machine.OpenKey("HiveFiles\\User", false), Status::kNotFound);
  EXPECT_EQ(user.OpenKey("HiveFiles\\Machine", false), Status::kNotFound);
}

TEST(RegistryTest, ATestHiveStandsInUntilReset) {
  // Written to the file-backed hive first, so that the reset below can be shown to bring it back.
  ASSERT_EQ(HiveFor(Root::kCurrentUser).CreateKey("Swap\\OnFile"), Status::kOk);

  auto fake = std::make_shared<MemoryBackend>();
  SetHiveForTesting(Root::kCurrentUser, fake);
  EXPECT_EQ(&HiveFor(Root::kCurrentUser), fake.get());
  EXPECT_EQ(HiveFor(Root::kCurrentUser).OpenKey("Swap\\OnFile", false), Status::kNotFound);
  ASSERT_EQ(HiveFor(Root::kCurrentUser).CreateKey("Swap\\InMemory"), Status::kOk);

  // Passing nullptr puts the file-backed hive back: its key is found again and the in-memory key
  // is gone.
  SetHiveForTesting(Root::kCurrentUser, nullptr);
  EXPECT_EQ(HiveFor(Root::kCurrentUser).OpenKey("Swap\\OnFile", false), Status::kOk);
  EXPECT_EQ(HiveFor(Root::kCurrentUser).OpenKey("Swap\\InMemory", false), Status::kNotFound);
}

}  // namespace
}  // namespace platform::registry
