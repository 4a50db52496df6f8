#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "tests/platform/platform_fixture.h"

namespace brenvix::testing_node {
namespace {

using EventsTest = PlatformTest;
constexpr auto kGenerous = std::chrono::seconds(10);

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
  pc->EventCheckpoint();
  EXPECT_EQ(runs, 1) << "one raise, one delivery";
}

TEST_F(EventsTest, TheHandlerIsNeverReentered) {
  int runs = 0;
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
  pc->EventRaise();
  EXPECT_THROW(pc->EventCheckpoint(), VisitEnded);
  EXPECT_EQ(runs, 2);
}

TEST_F(EventsTest, ARaiseFromAnotherThreadIsDeliveredAtTheNextCheckpoint) {
  int runs = 0;
  pc->EventArm([&] { ++runs; });
  std::thread driver([&] { pc->EventRaise(); });
  driver.join();
  EXPECT_EQ(runs, 0) << "a raise never runs the handler itself";
  pc->EventCheckpoint();
  EXPECT_EQ(runs, 1);
}

TEST_F(EventsTest, PauseEndsEarlyForAKeyAndLeavesItWaiting) {
  pc->Keys().Push("x");
  pc->PauseSeconds(3600);
  EXPECT_EQ(pc->ConsoleKeyPoll(), "x");

  auto pause = std::async(std::launch::async, [&] { pc->PauseSeconds(20); });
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

TEST_F(EventsTest, AnIdlePollIsWokenByAKeyFromAnotherThread) {
  for (int i = 0; i < 100; ++i) pc->ConsoleKeyPoll();  // well into the idle run
  std::thread keyboard([&] { pc->Keys().Push("q"); });
  std::string key;
  auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (key.empty() && std::chrono::steady_clock::now() < deadline) key = pc->ConsoleKeyPoll();
  keyboard.join();
  EXPECT_EQ(key, "q");
}

}  // namespace
}  // namespace brenvix::testing_node
