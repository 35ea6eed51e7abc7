// The installer's stop signals in a process of their own (zv_stop_signal_peer): the handler only
// records, the watcher acts, and a second signal ends the process by its default action.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/line_peer.h"

namespace {

TEST(StopSignals, ASignalBeforeTheWatcherWaitsForItAndDoesNotEndTheProcess) {
  testsupport::LinePeer peer(ZV_STOP_SIGNAL_PEER);
  ASSERT_EQ(peer.Ask("ping"), "pong");  // the handler is in place
  ASSERT_TRUE(peer.Signal(SIGTERM));
  EXPECT_EQ(peer.Ask("watch"), "stop by signal 15");
  EXPECT_EQ(peer.Ask("ping"), "pong");
  EXPECT_EQ(peer.Finish(), 0);
}

TEST(StopSignals, ASecondSignalEndsTheProcessByItsDefaultAction) {
  for (const int second : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(second);
    testsupport::LinePeer peer(ZV_STOP_SIGNAL_PEER);
    peer.Send("watch");
    ASSERT_EQ(peer.Ask("ping"), "pong");
    ASSERT_TRUE(peer.Signal(SIGINT));
    EXPECT_EQ(peer.Receive(), "stop by signal 2");
    ASSERT_TRUE(peer.Signal(second));
    EXPECT_EQ(peer.Finish(), 128 + second);
  }
}

}  // namespace
