/*
 * Checks how raised events and pushed keys reach the thread that runs the program, and how they
 * end its waits. EventArm sets a handler, EventRaise may come from another thread and just records
 * the event, and EventCheckpoint runs the handler on the thread that calls it. PauseSeconds and
 * IdleWait return early for a key or an armed raise, but leave both to be picked up by the next
 * poll or checkpoint. The waits mostly run through std::async with a time limit, so that a missed
 * wake shows as a failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/platform/platform_fixture.h"

namespace brenvix::testing_node {
namespace {

using EventsTest = PlatformTest;
// Must stay below the 20 second pauses used here: a pause that merely ran out its time would then
// miss the limit and not pass for one woken early.
constexpr auto kGenerous = std::chrono::seconds(10);

// A type of its own lets the tests tell the handler's exception from other errors.
struct VisitEnded : std::runtime_error {
  VisitEnded() : std::runtime_error("visit ended") {}
};

TEST_F(EventsTest, ARaiseBeforeArmingIsLost) {
  int runs = 0;
  pc->EventRaise();
  pc->EventArm([&] { ++runs; });
  pc->EventCheckpoint();
  EXPECT_EQ(runs, 0);
  pc->EventRaise();
  pc->EventCheckpoint();
  // The second checkpoint finds nothing left, because the first used up the raise.
  pc->EventCheckpoint();
  EXPECT_EQ(runs, 1) << "one raise, one delivery";
}

TEST_F(EventsTest, TheHandlerIsNeverReentered) {
  int runs = 0;
  // If the checkpoint inside the handler delivered the new raise, the handler would call itself
  // without end.
  pc->EventArm([&] {
    ++runs;
    pc->EventRaise();  // the line drops again while the goodbye is sent
    pc->EventCheckpoint();
  });
  pc->EventRaise();
  pc->EventCheckpoint();
  EXPECT_EQ(runs, 1);
}

TEST_F(EventsTest, TheHandlersExceptionPassesThroughAndEndsItsRun) {
  int runs = 0;
  pc->EventArm([&] {
    ++runs;
    throw VisitEnded();
  });
  pc->EventRaise();
  EXPECT_THROW(pc->EventCheckpoint(), VisitEnded);
  // A second round shows that leaving by an exception also ends the "running" state; otherwise
  // this raise would be held back as a re-entry.
  pc->EventRaise();
  EXPECT_THROW(pc->EventCheckpoint(), VisitEnded);
  EXPECT_EQ(runs, 2);
}

TEST_F(EventsTest, ARaiseFromAnotherThreadIsDeliveredAtTheNextCheckpoint) {
  int runs = 0;
  pc->EventArm([&] { ++runs; });
  std::thread driver([&] { pc->EventRaise(); });
  // Joining first makes sure the raise is complete before the count is read.
  driver.join();
  EXPECT_EQ(runs, 0) << "a raise never runs the handler itself";
  pc->EventCheckpoint();
  EXPECT_EQ(runs, 1);
}

TEST_F(EventsTest, PauseEndsEarlyForAKeyAndLeavesItWaiting) {
  pc->Keys().Push("x");
  // The key is already waiting, so the hour must not be spent. The pause only notices the key, and
  // the poll afterwards takes it.
  pc->PauseSeconds(3600);
  EXPECT_EQ(pc->ConsoleKeyPoll(), "x");

  auto pause = std::async(std::launch::async, [&] { pc->PauseSeconds(20); });
  // The length is needed because the key begins with a zero byte, where a plain literal would end.
  // The push may come before or during the pause, and either way the pause must end.
  pc->Keys().Push(std::string("\0;", 2));
  ASSERT_EQ(pause.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(pc->ConsoleKeyPoll(), std::string("\0;", 2));
}

TEST_F(EventsTest, PauseEndsEarlyForAnArmedRaiseButNotForALostOne) {
  int runs = 0;
  pc->EventArm([&] { ++runs; });
  auto pause = std::async(std::launch::async, [&] { pc->PauseSeconds(20); });
  std::thread driver([&] { pc->EventRaise(); });
  driver.join();
  ASSERT_EQ(pause.wait_for(kGenerous), std::future_status::ready);
  // The raise ends the pause without running the handler, which waits for the checkpoint.
  EXPECT_EQ(runs, 0);
  pc->EventCheckpoint();
  EXPECT_EQ(runs, 1);
}

TEST_F(EventsTest, PauseReturnsAfterItsSeconds) {
  auto pause = std::async(std::launch::async, [&] { pc->PauseSeconds(1); });
  ASSERT_EQ(pause.wait_for(kGenerous), std::future_status::ready);
  pc->PauseSeconds(0);
}

TEST_F(EventsTest, KeyPollAnswersKeysInOrderAndEmptyWhenIdle) {
  for (int i = 0; i < 120; ++i) ASSERT_EQ(pc->ConsoleKeyPoll(), "");
  pc->Keys().Push("1");
  pc->Keys().Push(std::string("\0H", 2));
  EXPECT_EQ(pc->ConsoleKeyPoll(), "1");
  EXPECT_EQ(pc->ConsoleKeyPoll(), std::string("\0H", 2));
  EXPECT_EQ(pc->ConsoleKeyPoll(), "");
}

// A platform over the fixture's node whose idle waits tell the test when one begins to rest.
class RestingPlatform {
 public:
  // The waiter keeps a pointer to this object, so the object must stay in place while its platform
  // is in use.
  explicit RestingPlatform(const std::filesystem::path& node) {
    PlatformSetup setup;
    setup.nodeDirectory = node;
    setup.clock = [] { return LocalTime{}; };
    setup.launcher = [](const LaunchRequest&) { return 0; };
    setup.idleWaiter = [this](WakeUp& wake, uint64_t seen) {
      {
        std::lock_guard lock(mutex_);
        ++rests_;
      }
      changed_.notify_all();
      // The rest is counted just before the real wait. A wake that comes in between is not lost,
      // because the wait compares against the mark in `seen`.
      wake.WaitPast(seen);
    };
    pc = std::make_unique<Platform>(setup);
  }
  // Waits until `count` rests have begun.
  bool WaitForRests(int count) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so rests that began before this call count too.
    return changed_.wait_for(lock, kGenerous, [&] { return rests_ >= count; });
  }
  // A waiting loop as the input routines run it: look, and rest when nothing is there.
  std::string WaitForKey() {
    for (;;) {
      // The mark must be taken before the two looks. Taken after them, it would already include a
      // key that came in between, and the loop would rest with that key unread.
      const uint64_t mark = pc->IdleMark();
      pc->EventCheckpoint();
      std::string key = pc->ConsoleKeyPoll();
      if (!key.empty()) return key;
      pc->IdleWait(mark);
    }
  }
  std::unique_ptr<Platform> pc;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int rests_ = 0;
};

TEST_F(EventsTest, AnIdlePollIsWokenByAKeyFromAnotherThread) {
  RestingPlatform idle(node.path());
  auto waiting = std::async(std::launch::async, [&] { return idle.WaitForKey(); });
  // Waiting for the rest makes the key arrive at a loop that has already found nothing.
  ASSERT_TRUE(idle.WaitForRests(1)) << "the loop never came to rest";
  std::thread keyboard([&] { idle.pc->Keys().Push("q"); });
  keyboard.join();
  const bool woken = waiting.wait_for(kGenerous) == std::future_status::ready;
  EXPECT_TRUE(woken) << "a key pushed while the loop rests must wake it";
  if (!woken) idle.pc->Wake().Signal();  // let the loop go, so that the test can end
  EXPECT_EQ(waiting.get(), "q");
}

TEST_F(EventsTest, AnIdleWaitIsWokenByAnArmedRaiseAndItsHandlerRunsAtTheNextLook) {
  RestingPlatform idle(node.path());
  auto waiting = std::async(std::launch::async, [&] {
    // Arming happens before the first rest, and the test raises only after that rest, so the raise
    // cannot be lost as one before arming.
    idle.pc->EventArm([] { throw VisitEnded(); });
    try {
      idle.WaitForKey();
    } catch (const VisitEnded&) {
      return true;
    }
    return false;
  });
  ASSERT_TRUE(idle.WaitForRests(1));
  std::thread driver([&] { idle.pc->EventRaise(); });
  driver.join();
  const bool woken = waiting.wait_for(kGenerous) == std::future_status::ready;
  EXPECT_TRUE(woken) << "a raise while the loop rests must wake it";
  // A key ends WaitForKey normally, so the thread returns false and the get() below does not
  // block.
  if (!woken) idle.pc->Keys().Push("x");
  EXPECT_TRUE(waiting.get());
}

TEST_F(EventsTest, AKeyThatComesBetweenTheLookAndTheRestIsNotLost) {
  RestingPlatform idle(node.path());
  auto rest = std::async(std::launch::async, [&] {
    const uint64_t mark = idle.pc->IdleMark();
    EXPECT_EQ(idle.pc->ConsoleKeyPoll(), "");
    // Pushing from the same thread fixes the order of mark, look, key and rest, which two threads
    // would leave to chance.
    idle.pc->Keys().Push("k");  // arrives after the look, before the rest
    idle.pc->IdleWait(mark);
  });
  const bool returned = rest.wait_for(kGenerous) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the rest must see the key that came after its mark";
  if (!returned) idle.pc->Wake().Signal();
  rest.get();
  EXPECT_EQ(idle.pc->ConsoleKeyPoll(), "k");
}

}  // namespace
}  // namespace brenvix::testing_node
