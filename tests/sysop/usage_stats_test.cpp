// The event log read into usage figures, from logs written by hand: minutes, launches, endings
// and the lines it refuses.
#include "sysop/usage_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "text/run_error.h"

namespace brenvix {
namespace {

UsageStats Read(const std::string& log, const std::string& since = "") {
  UsageStats stats;
  std::istringstream in(log);
  ReadEventLog(in, "node1.log", since, stats);
  return stats;
}

TEST(UsageStats, MinutesRunFromLaunchToReturnOrToTheVisitsEnd) {
  const UsageStats s = Read(
      "2026-03-02 21:00:00 visit start (log 1) in \"/srv/n1\", COM1 fd 3\n"
      "2026-03-02 21:00:00 caller: Carol\n"
      "2026-03-02 21:01:00 launch: call 3exe1 38400 1\n"
      "2026-03-02 21:04:30 launch returned: 3exe1\n"
      "2026-03-02 21:05:00 launch: call 3exe1 38400 1\n"
      "2026-03-02 21:07:00 visit ended: carrier lost, line hung up\n"
      "2026-03-02 22:00:00 all nodes busy in /srv/node*: the caller was told so\n"
      "2026-03-08 09:00:00 visit start (log 1) in \"/srv/n1\", COM1 fd 3\n"
      "2026-03-08 09:00:01 caller: carol\n"
      "2026-03-08 09:00:02 launch: call 12exe10 38400 1\n");  // killed: no ending
  EXPECT_EQ(s.visits, 2);
  EXPECT_EQ(s.callers, std::set<std::string>{"CAROL"});
  ASSERT_EQ(s.programs.count("3exe1"), 1u);
  EXPECT_EQ(s.programs.at("3exe1").launches, 2);
  EXPECT_DOUBLE_EQ(s.programs.at("3exe1").seconds, 210 + 120);
  EXPECT_EQ(s.programs.at("12exe10").category, "12");
  EXPECT_EQ(s.programs.at("12exe10").entry, "10");
  EXPECT_EQ(s.byHour[21], 1);
  EXPECT_EQ(s.byHour[9], 1);
  EXPECT_EQ(s.byWeekday[0], 1);  // 2026-03-02 is a Monday
  EXPECT_EQ(s.byWeekday[6], 1);  // 2026-03-08 a Sunday
  EXPECT_EQ(s.endings, (std::map<std::string, int>{{"carrier lost", 1}, {"no ending", 1}}));
  EXPECT_EQ(s.firstDay, "2026-03-02");
  EXPECT_EQ(s.lastDay, "2026-03-08");

  const UsageStats since = Read(
      "2026-03-01 10:00:00 visit start (log 1) in \"/n\"\n"
      "2026-03-01 10:00:01 launch: call 1exe1 2400 1\n"
      "2026-03-01 10:00:02 visit ended: the caller quit\n"
      "2026-03-05 10:00:00 visit start (log 1) in \"/n\"\n"
      "2026-03-05 10:00:02 visit ended on an error: File not found in CheckStartTime\n",
      "2026-03-05");
  EXPECT_EQ(since.visits, 1);
  EXPECT_TRUE(since.programs.empty());
  EXPECT_EQ(since.endings, (std::map<std::string, int>{{"error", 1}}));
}

// A launch counts once it is over: not when the log says nothing ran, and under the whole name
// its return line gives (a choice typed with a blank first makes "2exe 3").
TEST(UsageStats, ALaunchCountsUnderItsReturnedNameUnlessNothingRan) {
  const std::string start = "2026-03-02 21:00:00 visit start (log 1) in \"/n\"\n";
  const struct {
    std::string lines;
    std::map<std::string, int> launches;
  } cases[] = {
      {"2026-03-02 21:00:01 launch: call 2exe 3 38400 1\n"
       "2026-03-02 21:00:02 launch found no program: 2exe 3\n"
       "2026-03-02 21:00:02 launch returned: 2exe 3\n",
       {}},
      {"2026-03-02 21:00:01 launch: call 2exe 3 38400 1\n"  // as logs before the mark hold
       "2026-03-02 21:00:02 launch returned: 2exe 3\n",
       {{"2exe 3", 1}}},
      {"2026-03-02 21:00:01 launch: call 2exe3x 38400 1\n"
       "2026-03-02 21:00:02 launch found no program: 2exe3x\n"
       "2026-03-02 21:00:02 launch returned: 2exe3x\n"
       "2026-03-02 21:00:03 launch: call 2exe3 38400 1\n"
       "2026-03-02 21:00:09 launch returned: 2exe3\n",
       {{"2exe3", 1}}},
  };
  for (const auto& c : cases) {
    const UsageStats s = Read(start + c.lines);
    std::map<std::string, int> launches;
    for (const auto& [batch, use] : s.programs) launches[batch] = use.launches;
    EXPECT_EQ(launches, c.launches) << c.lines;
  }
  EXPECT_DOUBLE_EQ(Read(start + cases[2].lines).programs.at("2exe3").seconds, 6);
}

TEST(UsageStats, ALineItCannotReadIsRefusedWithItsFileAndLine) {
  const struct {
    std::string line;
    std::string why;
  } cases[] = {
      {"garbage", "node1.log:2: not an event log line"},
      {"2026-03-02 21:00 visit start (log 1) in \"/n\"", "node1.log:2: not an event log line"},
      {"2026-03-02 21:00:00 visit start (log 2) in \"/n\"", "node1.log:2: a log of a format"},
      {"2026-03-02 21:00:00 visit start in \"/n\", COM1 COM1 fd 3",
       "node1.log:2: a visit logged before"},
      {"2026-03-02 21:00:00 launch: call NOBATCH 2400 1", "node1.log:2: a launch without"},
  };
  for (const auto& c : cases) {
    try {
      Read("2026-03-02 20:00:00 visit start (log 1) in \"/n\"\n" + c.line + "\n");
      ADD_FAILURE() << c.line << " was read";
    } catch (const RunError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.why.size()), c.why) << e.what();
    }
  }
}

}  // namespace
}  // namespace brenvix
