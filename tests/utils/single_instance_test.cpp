#include "utils/single_instance.h"

#include <gtest/gtest.h>

#include "tests/support/named_peer_client.h"

namespace {

TEST(SingleInstance, FirstCallerOwnsTheNameUntilItEnds) {
  EXPECT_FALSE(utils::IsInstanceRunning("RovazivoRevizuzad.exe"));
  EXPECT_TRUE(utils::IsInstanceRunning("RovazivoRevizuzad.exe")) << "the mutex now exists";
  // A suffixed name is a separate mutex, so it is still free at this point.
  EXPECT_FALSE(utils::IsInstanceRunning("RovazivoRevizuzad.exe-2001")) << "another channel's name";

  // Another process sees this one running.
  testsupport::NamedPeer other;
  EXPECT_EQ(other.Ask("mutex-open Global\\RovazivoRevizuzad.exe"), "opened");
}

TEST(SingleInstance, AnotherProcessHoldingTheNameMeansRunningUntilItIsKilled) {
  testsupport::NamedPeer holder;
  ASSERT_EQ(holder.Ask("mutex-create Global\\RovazivoRevizuzad.exe-3001 owned"), "created");
  EXPECT_TRUE(utils::IsInstanceRunning("RovazivoRevizuzad.exe-3001"));

  // A killed holder frees the name: the next installer runs.
  holder.Kill();
  EXPECT_FALSE(utils::IsInstanceRunning("RovazivoRevizuzad.exe-3001"));
}

}  // namespace
