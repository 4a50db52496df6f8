// What the writers leave for the line's thread, taken as that thread takes it: the test plays
// the thread (it reads the wake-up descriptor, then takes), with the program's clock in its hands.
#include "line/line_mailbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hw/ascii.h"
#include "tests/support/wait_until.h"

namespace brenvix {
namespace {

using testing::WaitUntil;
using Clock = LineMailbox::Clock;

constexpr uint32_t kRate = 9600;  // a character every 1.04 ms; three of them are a quiet spell
// Output bytes waiting at which a post wakes the thread even while the write window is open.
constexpr size_t kWakeAt = 4;

// How many times the writers woke the thread since it last looked; then it has looked.
uint64_t Wakes(LineMailbox& mailbox) {
  // A zero timeout makes this a glance that never blocks. The read comes before Woken, because in
  // the other order a wake-up arriving between the two would be swallowed by the read.
  pollfd fd{mailbox.WakeFd(), POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) return 0;
  uint64_t count = 0;
  if (read(mailbox.WakeFd(), &count, sizeof count) != sizeof count) count = 0;
  mailbox.Woken();
  return count;
}

// One byte posted by the program and what must follow. The last two fields are compared only when
// `take` is set; otherwise the byte stays and counts towards the mark.
struct Post {
  const char* what;
  bool windowOpen;  // the thread said it comes back on its own within the write window
  int64_t atMicros;
  bool wakes;
  bool take;  // the thread takes the output after this byte
  size_t takenBytes;
  bool burstStart;
};

TEST(LineMailbox, AByteWakesTheThreadOnlyWhenItWouldNotComeBackForItSoon) {
  // The rows share one mailbox, so each depends on those before it. Bytes at 100 to 400 pile up to
  // four, the mark, and are taken together; they start no burst, coming 100 microseconds apart. At
  // 20000 the gap is 19600, well over the quiet spell of about 3125, so one byte wakes the thread
  // despite the open window.
  const std::vector<Post> posts = {
      {"window closed", false, 0, true, true, 1, true},
      {"inside the window", true, 100, false, false, 0, false},
      {"inside the window again", true, 200, false, false, 0, false},
      {"a third waiting", true, 300, false, false, 0, false},
      {"the fourth waiting reaches the mark", true, 400, true, true, 4, false},
      {"after a quiet spell, window open", true, 20000, true, true, 1, true},
      {"window closed, no quiet spell", false, 20100, true, true, 1, false},
  };
  LineMailbox mailbox(true, kWakeAt);
  const auto start = Clock::time_point{} + std::chrono::hours(1);
  for (const Post& p : posts) {
    SCOPED_TRACE(p.what);
    mailbox.MaySleep(p.windowOpen);
    mailbox.PostByte('x', start + std::chrono::microseconds(p.atMicros), kRate);
    EXPECT_EQ(Wakes(mailbox), p.wakes ? 1u : 0u);
    if (!p.take) continue;
    ProgramOutput out = mailbox.TakeOutput();
    EXPECT_EQ(out.bytes.size(), p.takenBytes);
    EXPECT_EQ(out.burstStart, p.burstStart);
  }
}

TEST(LineMailbox, WritersBeforeTheThreadLooksWakeItOnceAndARepeatedLevelIsNoChange) {
  LineMailbox mailbox(true, kWakeAt);
  mailbox.SetDtr(false);
  mailbox.SetRts(false);
  mailbox.HangUp("gone");
  mailbox.MaySleep(false);
  mailbox.PostByte('x', Clock::now(), kRate);
  // With the window closed the byte alone would wake the thread, yet five calls add up to one
  // wake-up because the thread has not looked in between.
  EXPECT_EQ(Wakes(mailbox), 1u);
  LineRequests r = mailbox.Take();
  EXPECT_TRUE(r.dtrChanged && r.rtsChanged);
  EXPECT_FALSE(r.dtr || r.rts);

  // Take clears the change marks but keeps the levels, so setting the same level again is neither
  // a change nor a reason to wake.
  mailbox.SetDtr(false);
  mailbox.SetRts(false);
  EXPECT_EQ(Wakes(mailbox), 0u);
  r = mailbox.Take();
  EXPECT_FALSE(r.dtrChanged || r.rtsChanged || r.hangUp);
  EXPECT_FALSE(r.dtr || r.rts);
  mailbox.SetRts(true);
  EXPECT_EQ(Wakes(mailbox), 1u);
  EXPECT_TRUE(mailbox.Take().rtsChanged);
}

TEST(LineMailbox, TheFirstHangUpReasonStandsUntilTaken) {
  LineMailbox mailbox(true, kWakeAt);
  mailbox.HangUp("first");
  mailbox.HangUp("second");
  EXPECT_EQ(mailbox.Take().hangUp, "first");
  // Taking the first reason clears it. The second was dropped, not queued, which leaves room for
  // the third.
  EXPECT_EQ(mailbox.Take().hangUp, std::nullopt);
  mailbox.HangUp("third");
  EXPECT_EQ(mailbox.Take().hangUp, "third");
}

TEST(LineMailbox, AnXoffDuringABurstHoldsTheCallerUntilTheXonWhichWakesTheThread) {
  // The mark is set out of reach and the posts are 10 microseconds apart, so neither a full queue
  // nor a quiet spell can cause the wake-up checked for the XON.
  LineMailbox mailbox(true, 1 << 20);
  const auto start = Clock::time_point{} + std::chrono::hours(1);
  mailbox.PostByte('a', start, kRate);  // opens a burst of the program's output
  mailbox.PostByte(ascii::kXoff, start + std::chrono::microseconds(10), kRate);
  EXPECT_FALSE(mailbox.CallerHeld()) << "the main flow's XOFF is output, not the handler's";

  mailbox.BeginBurst();
  EXPECT_TRUE(mailbox.MayDeliver());
  mailbox.PostByte(ascii::kXoff, start + std::chrono::microseconds(20), kRate);
  EXPECT_TRUE(mailbox.CallerHeld());
  EXPECT_FALSE(mailbox.MayDeliver());
  // Ending the burst does not release the caller; that takes an XON.
  mailbox.EndBurst();
  EXPECT_TRUE(mailbox.CallerHeld());

  // Clears the wake-up left by the earlier posts, so that the one counted below belongs to the
  // XON.
  Wakes(mailbox);
  mailbox.MaySleep(true);
  mailbox.PostByte(ascii::kXon, start + std::chrono::microseconds(30), kRate);
  EXPECT_FALSE(mailbox.CallerHeld());
  EXPECT_EQ(Wakes(mailbox), 1u) << "the held bytes wait for this XON";
  EXPECT_TRUE(mailbox.MayDeliver());
  // Delivery needs both RTS up and no XOFF in force, so lowering RTS alone stops it.
  mailbox.SetRts(false);
  EXPECT_FALSE(mailbox.MayDeliver());
  EXPECT_FALSE(mailbox.Rts());
}

TEST(LineMailbox, HandOverAndTakeBackReturnOnceTheThreadHasAnswered) {
  LineMailbox mailbox(true, kWakeAt);
  std::atomic<int> done{0};
  bool hungUp = false;
  // Both calls block until answered, so they run on a thread of their own while the test answers
  // as the line's thread.
  std::thread writer([&] {
    mailbox.HandOver(7, [&] { hungUp = true; });
    done = 1;
    mailbox.TakeBack();
    done = 2;
  });
  ASSERT_TRUE(WaitUntil([&] { return Wakes(mailbox) > 0; }));
  LineRequests r = mailbox.Take();
  EXPECT_TRUE(r.handOver);
  EXPECT_FALSE(r.takeBack);
  EXPECT_EQ(r.handFd, 7);
  ASSERT_TRUE(r.onHangUp);
  r.onHangUp();
  EXPECT_TRUE(hungUp);
  EXPECT_EQ(done, 0);
  mailbox.Answer();
  // The next wake-up comes from TakeBack, which the writer reaches only after setting `done` to 1,
  // so the check below cannot run too early.
  ASSERT_TRUE(WaitUntil([&] { return Wakes(mailbox) > 0; }));
  EXPECT_EQ(done, 1);
  r = mailbox.Take();
  EXPECT_TRUE(r.takeBack);
  EXPECT_FALSE(r.handOver);
  mailbox.Answer();
  writer.join();
  EXPECT_EQ(done, 2);
}

TEST(LineMailbox, AThreadThatEndedReleasesAWaitingHandOverAndAnswersTheNextAtOnce) {
  LineMailbox mailbox(true, kWakeAt);
  std::thread writer([&] { mailbox.HandOver(7, {}); });
  ASSERT_TRUE(WaitUntil([&] { return Wakes(mailbox) > 0; }));
  // The hand-over is never answered here; ThreadEnded alone must release the writer, or the join
  // would hang.
  mailbox.Stop();
  EXPECT_EQ(Wakes(mailbox), 1u);
  EXPECT_TRUE(mailbox.Take().stop);
  mailbox.ThreadEnded();
  writer.join();
  // Both calls run on the test's own thread, so either would hang it if it still waited for an
  // answer. They also leave no request and no wake-up behind.
  mailbox.TakeBack();
  mailbox.HandOver(8, {});
  LineRequests r = mailbox.Take();
  EXPECT_FALSE(r.handOver || r.takeBack);
  EXPECT_EQ(Wakes(mailbox), 0u);
}

}  // namespace
}  // namespace brenvix
