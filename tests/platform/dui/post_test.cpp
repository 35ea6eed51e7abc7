/*
 * Checks dui::Post and its variants. A post carries an id and an optional payload to a window's
 * on_message; posts from one thread arrive in that thread's order, and a post to a handle with no
 * live window is refused. Counted tracks how many payload objects exist. TearDown requires none to
 * remain, so any test fails if a payload is leaked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dui/post.h"
#include "tests/platform/dui/dui_fixture.h"

namespace duitest {
namespace {

// A payload that counts the live copies, to show every one is freed exactly once.
struct Counted {
  static std::atomic<int> live;
  explicit Counted(int v) : value(v) { ++live; }
  // Moves count as new objects too, so live stays balanced however many times a value is moved on
  // its way into a payload.
  Counted(Counted&& other) noexcept : value(other.value) { ++live; }
  ~Counted() { --live; }
  int value;
};
std::atomic<int> Counted::live{0};

class DuiPostTest : public DuiTest {
 protected:
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "payloads left unfreed"; }
};

TEST_F(DuiPostTest, PostsArriveInOrderWithTheirPayloads) {
  auto window = Open("fixture_layout.xml");
  std::vector<std::pair<int, int>> got;
  window->on_message = [&](int id, std::unique_ptr<dui::Payload> payload) {
    Counted* counted = dui::PayloadValue<Counted>(payload.get());
    got.emplace_back(id, counted ? counted->value : -1);
  };
  std::vector<std::pair<int, int>> sent;
  for (int i = 0; i < 50; ++i) {
    int id = 1040 + i % 3;
    // Ids cycle through 1040, 1041 and 1042. Every fifth post (i = 4, 9, ...) carries no payload
    // and is expected as -1, which shows a null payload reaches the handler as null.
    ASSERT_TRUE(dui::Post(window->handle(), id, i % 5 == 4 ? nullptr : dui::MakePayload(Counted(i))));
    sent.emplace_back(id, i % 5 == 4 ? -1 : i);
  }
  driver_.RunUntilIdle();
  EXPECT_EQ(got, sent);
}

TEST_F(DuiPostTest, PostsFromEightThreadsAllArriveInEachThreadsOrder) {
  auto window = Open("fixture_layout.xml");
  constexpr int kThreads = 8;
  constexpr int kEach = 250;
  std::vector<int> next(kThreads, 0);
  int received = 0;
  bool in_order = true;
  window->on_message = [&](int id, std::unique_ptr<dui::Payload> payload) {
    // Each thread posts with its own index as the id, so next[id] holds that thread's expected
    // value. One payload out of order clears in_order for good.
    int value = dui::PayloadValue<Counted>(payload.get())->value;
    in_order = in_order && value == next[id]++;
    ++received;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, handle = window->handle()] {
      for (int i = 0; i < kEach; ++i) dui::Post(handle, t, dui::MakePayload(Counted(i)));
    });
  }
  // Messages are pumped until all 2000 arrive, and only then are the threads joined. This way the
  // posting threads run alongside the loop instead of finishing first.
  loop_.RunUntil([&] { return received == kThreads * kEach; });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(received, kThreads * kEach);
}

TEST_F(DuiPostTest, PostsToAWindowThatIsNotThereAreRefusedAndFreed) {
  FixtureWindow never_created("fixture_layout.xml", "fixture", clock_);
  // A refused post still destroys its payload: live is back to 0 straight after.
  EXPECT_FALSE(dui::Post(never_created.handle(), 1040, dui::MakePayload(Counted(1))));
  EXPECT_EQ(Counted::live, 0);

  auto window = Open("fixture_layout.xml");
  dui::WindowHandle gone = window->handle();
  window->Close(0);
  driver_.RunUntilIdle();
  EXPECT_FALSE(dui::Post(gone, 1040, dui::MakePayload(Counted(2))));
  EXPECT_FALSE(dui::PostClose(gone, 1));
  EXPECT_EQ(Counted::live, 0);

  // A handle is never given out again, so a late post cannot reach a newer window.
  auto newer = Open("fixture_layout.xml");
  EXPECT_NE(newer->handle(), gone);
}

TEST_F(DuiPostTest, PostsQueuedWhenTheWindowIsDestroyedAreFreedUnhandled) {
  for (bool by_close : {true, false}) {
    auto window = Open("fixture_layout.xml");
    int handled = 0;
    window->on_message = [&](int, std::unique_ptr<dui::Payload>) { ++handled; };
    // With by_close, the close is queued before the five posts. Running the loop then handles the
    // close and destroys the window before any post is delivered. Without it, the posts are still
    // pending when the window object is destroyed. Either way none reaches on_message and all five
    // payloads are freed.
    if (by_close) window->Close(3);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(dui::Post(window->handle(), 1041, dui::MakePayload(Counted(i))));
    EXPECT_EQ(Counted::live, 5);
    if (by_close) {
      driver_.RunUntilIdle();  // the close comes first; the rest goes with the window
      EXPECT_FALSE(window->IsAlive());
    }
    window.reset();
    EXPECT_EQ(handled, 0) << by_close;
    EXPECT_EQ(Counted::live, 0) << by_close;
  }
}

TEST_F(DuiPostTest, APostedShowHidesAndShowsTheWindow) {
  auto window = Open("fixture_layout.xml");
  // The show is posted from another thread and takes effect only once the loop runs.
  std::thread([h = window->handle()] { dui::PostShow(h, dui::ShowState::kHidden); }).join();
  driver_.RunUntilIdle();
  EXPECT_EQ(testsupport::DuiDriver::Native(*window).state(), dui::ShowState::kHidden);
  dui::PostShow(window->handle(), dui::ShowState::kNormal);
  driver_.RunUntilIdle();
  EXPECT_EQ(testsupport::DuiDriver::Native(*window).state(), dui::ShowState::kNormal);
}

}  // namespace
}  // namespace duitest
