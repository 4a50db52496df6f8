// When the program's bytes go out: the line's thread writes as the pacer tells it, and this
// replays that against a table of byte times, with the clock in the test's hands.
#include "line/output_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace brenvix {
namespace {

using std::chrono::microseconds;

struct Write {
  int64_t atMicros;
  int bytes;
  bool operator==(const Write&) const = default;
};

void PrintTo(const Write& w, std::ostream* os) { *os << w.bytes << " byte(s) at " << w.atMicros; }

// The line's thread as the pacer drives it: woken by a byte, it writes what is queued when
// the pacer says so, and otherwise comes back when the write window closes.
std::vector<Write> Replay(uint32_t rate, const std::vector<int64_t>& byteMicros) {
  const auto start = PacerClock::time_point{} + std::chrono::hours(1);
  auto micros = [&](PacerClock::time_point t) {
    return std::chrono::duration_cast<microseconds>(t - start).count();
  };
  QuietRule quiet;
  OutputPacer pacer;
  std::vector<Write> writes;
  int queued = 0;
  bool waiting = false;  // for the window to close, at comeBack
  PacerClock::time_point comeBack{};
  auto write = [&](PacerClock::time_point at) {
    writes.push_back({micros(at), queued});
    queued = 0;
    pacer.Wrote(at);
    waiting = false;
  };
  for (int64_t t : byteMicros) {
    const auto now = start + microseconds(t);
    if (waiting && comeBack <= now) write(comeBack);
    if (quiet.StartsBurst(now, rate)) pacer.BurstStarted();
    ++queued;
    if (pacer.WriteNow(now, static_cast<size_t>(queued))) {
      write(now);
    } else {
      waiting = true;
      comeBack = pacer.WindowEnd();
    }
  }
  if (waiting) write(comeBack);
  return writes;
}

std::vector<int64_t> Evenly(int64_t first, int64_t stepNanos, int count) {
  std::vector<int64_t> times;
  for (int i = 0; i < count; ++i) times.push_back(first + i * stepNanos / 1000);
  return times;
}

struct PacerCase {
  const char* what;
  uint32_t rate;
  std::vector<int64_t> byteMicros;
  std::vector<Write> writes;
};

TEST(OutputPacer, WritesWhenTheTableSays) {
  // At 9600 bps a character takes 1042 us, so the quiet spell is 3125 us; the window is 4 ms.
  const std::vector<PacerCase> cases = {
      {"a first byte goes out at once", 9600, {0}, {{0, 1}}},
      {"a steady stream is gathered per window",
       9600,
       {0, 1000, 2000, 3000, 4100, 5100, 6100, 7100, 8200},
       {{0, 1}, {4000, 3}, {8000, 4}, {12000, 1}}},
      {"an echo after three quiet characters does not wait for the window",
       9600,
       {0, 3500},
       {{0, 1}, {3500, 1}}},
      {"a byte sooner than that waits for the window", 9600, {0, 3000}, {{0, 1}, {4000, 1}}},
      {"at 300 bps the quiet spell is 100 ms, but a closed window writes at once",
       300,
       {0, 50000, 60000, 61000},
       {{0, 1}, {50000, 1}, {60000, 1}, {64000, 1}}},
      {"an echo inside the window at 115200 bps", 115200, {0, 100, 400}, {{0, 1}, {400, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Replay(c.rate, c.byteMicros), c.writes) << c.what;
  }
}

TEST(OutputPacer, AFullBatchGoesOutWithoutWaitingForTheWindow) {
  // A burst handed over faster than the line runs: 4096 bytes fill a batch before 4 ms pass.
  std::vector<int64_t> times = {0};
  auto rest = Evenly(1, 500, 4096);  // one every half microsecond
  times.insert(times.end(), rest.begin(), rest.end());
  const auto writes = Replay(115200, times);
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], (Write{0, 1}));
  EXPECT_EQ(writes[1], (Write{2048, static_cast<int>(OutputPacer::kWriteBatch)}));
}

TEST(QuietRule, CountsTheSpellInCharacterTimesOfTheRate) {
  struct Row {
    uint32_t rate;
    int64_t gapMicros;
    bool startsBurst;
  };
  const Row rows[] = {
      {9600, 3100, false},  {9600, 3200, true},  {2400, 12000, false}, {2400, 12600, true},
      {115200, 250, false}, {115200, 270, true}, {0, 1000, false},  // no rate programmed yet: taken
                                                                    // as 1 bps, never quiet this
                                                                    // soon
  };
  for (const auto& row : rows) {
    QuietRule rule;
    const auto t0 = PacerClock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(rule.StartsBurst(t0, row.rate)) << "the first byte after a long while";
    EXPECT_EQ(rule.StartsBurst(t0 + microseconds(row.gapMicros), row.rate), row.startsBurst)
        << row.rate << " bps, " << row.gapMicros << " us";
  }
}

}  // namespace
}  // namespace brenvix
