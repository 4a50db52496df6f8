// The event log read into usage figures, from logs written by hand: minutes, launches, endings
// and the lines it refuses.
#include "sysop/usage_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "text/run_error.h"

namespace brenvix {
namespace {

// Reads one log into fresh figures, so calls do not add up. "node1.log" is the name that refused
// lines are reported under, an empty since leaves no day out, and a RunError passes through to the
// caller.
UsageStats Read(const std::string& log, const std::string& since = "") {
  UsageStats stats;
  std::istringstream in(log);
  ReadEventLog(in, "node1.log", since, stats);
  return stats;
}

// The first launch of 3exe1 runs from 21:01:00 to its return at 21:04:30, 210 seconds. The second
// has no return line, so the visit's end at 21:07:00 closes it after 120 seconds. The last visit
// stops in the middle of a launch, and the busy line between the visits belongs to neither.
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
  // "Carol" and "carol" are one caller, because names are compared in capitals.
  EXPECT_EQ(s.callers, std::set<std::string>{"CAROL"});
  ASSERT_EQ(s.programs.count("3exe1"), 1u);
  EXPECT_EQ(s.programs.at("3exe1").launches, 2);
  EXPECT_DOUBLE_EQ(s.programs.at("3exe1").seconds, 210 + 120);
  // The name is split around "exe", and both numbers may have more than one digit.
  EXPECT_EQ(s.programs.at("12exe10").category, "12");
  EXPECT_EQ(s.programs.at("12exe10").entry, "10");
  // Visits are counted by the hour they start in, not launches: the 21:00 visit launched twice and
  // still counts once.
  EXPECT_EQ(s.byHour[21], 1);
  EXPECT_EQ(s.byHour[9], 1);
  EXPECT_EQ(s.byWeekday[0], 1);  // 2026-03-02 is a Monday
  EXPECT_EQ(s.byWeekday[6], 1);  // 2026-03-08 a Sunday
  // An ending is filed under its text up to the comma. A visit the log breaks off in is counted as
  // well, under "no ending", so the endings add up to the visits.
  EXPECT_EQ(s.endings, (std::map<std::string, int>{{"carrier lost", 1}, {"no ending", 1}}));
  EXPECT_EQ(s.firstDay, "2026-03-02");
  EXPECT_EQ(s.lastDay, "2026-03-08");

  // The since day itself is included. The visit of 1 March is left out together with its launch
  // and its ending, and an ending on an error is filed as "error" without the error's text.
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
  // A launch line alone cannot tell "2exe 3" with two arguments from "2exe" with three, which is
  // why the return line gives the name. In the third case the failed 2exe3x must leave no trace on
  // the launch that follows it.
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
    // Copies every program into the map, so one entered with no launches would fail the comparison
    // too.
    for (const auto& [batch, use] : s.programs) launches[batch] = use.launches;
    EXPECT_EQ(launches, c.launches) << c.lines;
  }
  // From 21:00:03 to 21:00:09; the failed launch two seconds earlier adds nothing.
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
      // Reached when Read did not throw, which means the line was accepted.
      ADD_FAILURE() << c.line << " was read";
    } catch (const RunError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.why.size()), c.why) << e.what();
    }
  }
}

// A pool whose drop file names one caller for everyone: the addresses tell its callers apart,
// and the callers told all nodes were busy are counted by hour.
TEST(UsageStats, APoolsCallersCountByAddressAndTheBusyOnesByHour) {
  // The first two visits come from one address with different ports, which must count once. The
  // busy line at 21:11 falls inside the second visit and must not end it.
  const std::string log =
      "2026-03-02 21:00:00 visit start (log 1) in \"/srv/node1\", COM1 fd:3\n"
      "2026-03-02 21:00:00 caller address: 192.0.2.7:40100 on COM1\n"
      "2026-03-02 21:00:01 caller: Demo Caller\n"
      "2026-03-02 21:05:00 visit ended: the caller quit\n"
      "2026-03-02 21:10:00 visit start (log 1) in \"/srv/node2\", COM1 fd:3\n"
      "2026-03-02 21:10:00 caller address: 192.0.2.7:40222 on COM1\n"
      "2026-03-02 21:10:01 caller: Demo Caller\n"
      "2026-03-02 21:11:00 all nodes busy in /srv/node*: the caller was told so\n"
      "2026-03-02 21:12:00 visit ended: the caller quit\n"
      "2026-03-02 22:00:00 visit start (log 1) in \"/srv/node1\", COM1 fd:3\n"
      "2026-03-02 22:00:00 caller address: 2001:db8::5:51000 on COM1\n"
      "2026-03-02 22:00:01 caller: Demo Caller\n"
      "2026-03-02 22:01:00 visit ended: the caller quit\n"
      "2026-03-02 22:30:00 all nodes busy in /srv/node*: the caller was told so\n"
      "2026-03-02 23:00:00 no node in /srv/node* can be used: the caller was told all nodes "
      "are busy\n";
  const UsageStats s = Read(log);
  EXPECT_EQ(s.visits, 3);
  EXPECT_EQ(s.callers, std::set<std::string>{"DEMO CALLER"});
  // The port is what follows the last colon, so the colons inside an IPv6 address stay.
  EXPECT_EQ(s.addresses, (std::set<std::string>{"192.0.2.7", "2001:db8::5"}));
  // The last log line words it differently, no node that can be used, but that caller was told the
  // same and counts here too.
  EXPECT_EQ(s.turnedAway, 3);
  EXPECT_EQ(s.turnedAwayByHour[21], 1);
  EXPECT_EQ(s.turnedAwayByHour[22], 1);
  EXPECT_EQ(s.turnedAwayByHour[23], 1);
  EXPECT_EQ(Read(log, "2026-03-03").turnedAway, 0);

  std::ostringstream table;
  PrintUsageTable(s, table);
  EXPECT_NE(table.str().find("visits 3, distinct callers 1 by the drop file's name, 2 by address,"),
            std::string::npos)
      << table.str();
  EXPECT_NE(table.str().find("\ncallers turned away, all nodes busy: 3\n"), std::string::npos)
      << table.str();
  // Two rows of twelve hours, each under its heading: twelve zeros for hours 0 to 11, then nine
  // zeros for 12 to 20 and a 1 each for 21, 22 and 23.
  EXPECT_TRUE(std::regex_search(
      table.str(), std::regex("busy: 3\n +0 +1 .*\n( +0){12}\n +12 .*\n( +0){9} +1 +1 +1\n")))
      << table.str();
}

// The bulletin on a menu screen: rows 1-20 only (the banner and the prompt come below), and one
// visit by one caller said in the singular.
TEST(UsageStats, TheBulletinKeepsToAMenuScreensRowsAndCountsInTheSingular) {
  const UsageStats one = Read(
      "2026-03-02 21:00:00 visit start (log 1) in \"/srv/n1\", COM1 fd 3\n"
      "2026-03-02 21:00:00 caller: Carol\n"
      "2026-03-02 21:01:00 launch: call 3exe1 38400 1\n"
      "2026-03-02 21:04:30 launch returned: 3exe1\n"
      "2026-03-02 21:07:00 visit ended: the caller quit\n");
  const std::string bulletin = UsageBulletin(one);
  EXPECT_NE(bulletin.find("1 visit by 1 caller, 2026-03-02"), std::string::npos) << bulletin;
  // Every cell is placed by a cursor move: none lands below row 20.
  std::smatch move;
  // Searches on from the end of each match and keeps the largest row number seen.
  int lowest = 0;
  for (auto at = bulletin.cbegin();
       std::regex_search(at, bulletin.cend(), move, std::regex("\x1b\\[(\\d+);\\d+H"));
       at = move.suffix().first) {
    lowest = std::max(lowest, std::stoi(move[1].str()));
  }
  // Equality asks for more than the limit: the last permitted row must also be in use, by the
  // "Ended:" line checked below.
  EXPECT_EQ(lowest, 20);
  EXPECT_NE(bulletin.find("\x1b[4;2H\x1b[0;37m3exe1"), std::string::npos) << bulletin;
  EXPECT_NE(bulletin.find("\x1b[20;2H\x1b[0;36mEnded:  quit 1"), std::string::npos) << bulletin;
}

}  // namespace
}  // namespace brenvix
