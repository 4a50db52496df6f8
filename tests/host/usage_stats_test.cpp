// `brenvix stats`: figures read back from event logs, first from real visits of the real binary
// (quit, time-up, carrier loss, two programs), then from logs written by hand where the minutes
// and the refusals need exact lines.
#include "host/usage_stats.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <ctime>
#include <regex>
#include <sstream>

#include "tests/host/door_process.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

// door.sys for the demo node with this caller and these minutes left.
void WriteDropFile(const DemoNodeDir& node, const std::string& name, int minutes) {
  // The node's door-com1.sys serves as the template and stays untouched; each call writes door.sys
  // anew from it.
  std::istringstream in(ReadWholeFile(node.path / "bbs" / "door-com1.sys"));
  std::ofstream out(node.path / "bbs" / "door.sys", std::ios::binary | std::ios::trunc);
  std::string line;
  // Lines count from 1. Reading strips only the "\n", so copied lines keep their "\r" while the
  // two replaced ones, the name and the minutes, must bring their own.
  for (int n = 1; std::getline(in, line); ++n) {
    if (n == 10) line = name + "\r";
    if (n == 19) line = std::to_string(minutes) + "\r";
    out << line << "\n";
  }
}

// The two parts of the local time that the statistics count visits by. Equality is needed to
// notice an hour or a day that changed during a visit.
struct Clock {
  int hour, weekday;  // weekday: Monday 0
  bool operator==(const Clock&) const = default;
};
Clock Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_wday starts at Sunday 0, so adding 6 modulo 7 moves Monday to 0: Monday 1 gives 7 % 7 = 0
  // and Sunday 0 gives 6.
  return {local.tm_hour, (local.tm_wday + 6) % 7};
}

// One call to the door over a socket pair: the door process gets one end as its descriptor 3, and
// the caller's screen holds the other. Visits to the same node name the same visit.log, which is
// how one log comes to hold several of them.
struct Visit {
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;
  explicit Visit(const DemoNodeDir& node) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    DoorStart start;
    start.directory = node.path;
    start.fd3 = pair[1];
    start.args = {"--com1", "fd:3",  "--console",
                  "none",   "--log", (node.path / "visit.log").string()};
    door = std::make_unique<DoorProcess>(start);
    // Closed only after the door has been started with it. If this process kept the door's end
    // open, the caller's end would never see the line close when the door exits.
    close(pair[1]);
    caller = std::make_unique<CallerScreen>(pair[0]);
  }
};

// A program that says so and returns at once.
void WriteQuickDoor(const DemoNodeDir& node, const std::string& batch, const std::string& name) {
  {
    // The inner block closes the script before it is made executable and launched, so its text is
    // fully written and no handle is still open for writing.
    std::ofstream door(node.path / name);
    door << "#!/bin/sh\nprintf '" << name << " DONE'\n";
  }
  fs::permissions(node.path / name, fs::perms::owner_all);
  // The batch name carries the menu place: 1exe1 is what choice 1 of category 1 launches. The
  // temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(node.path / (batch + ".bat"), std::ios::binary) << "@ECHO OFF\r\n"
                                                                << name << "\r\n";
}

bool RunQuickDoor(CallerScreen& caller, const std::string& category, const std::string& choice,
                  const std::string& name) {
  // Each step runs only if the one before it succeeded, so the first that fails makes the whole
  // result false. Success leaves the caller back at the main menu, where the next program can be
  // chosen.
  return ChooseProgram(caller, category, choice) && caller.Until([&] {
    return caller.Received().find(name + " DONE") != std::string::npos;
  }) && caller.PressUntil(kAnyKey, TitleShown(caller)) &&
         caller.PressUntil(kAnyKey, MainMenuShown(caller));
}

// Answers every "any key" wait until the door hangs up.
void PressUntilEnd(CallerScreen& caller) {
  // The deadline keeps a door that never hangs up from blocking the test forever. Running into it
  // is not reported here, so callers check the door's exit afterwards.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!caller.Ended() && std::chrono::steady_clock::now() < deadline) {
    caller.Send(kAnyKey);
    // The condition is never true, which turns this into a pause of up to 300 ms between keys.
    caller.Until([] { return false; }, std::chrono::milliseconds(300));
  }
}

// Where the bytes of an ANSI file put the cursor: the furthest row and column anything is drawn.
struct Extent {
  // Both stay 0 when nothing is drawn. Once ok is false they mean nothing, because reading stopped
  // at a sequence or byte that is not expected in the file.
  int rows = 0, columns = 0;
  bool ok = true;
};
// Follows the cursor through the few sequences allowed: moves (H or f), colours (m) and clearing
// the screen (2J). Anything else gives ok false, so a passing file is also known to use nothing
// more.
Extent DrawnExtent(const std::string& ans) {
  Extent e;
  int row = 1, column = 1;
  for (size_t i = 0; i < ans.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(ans[i]);
    if (c == 0x1b) {
      if (i + 1 >= ans.size() || ans[i + 1] != '[') return {0, 0, false};
      // Skips digits and semicolons to the letter that ends the sequence; a file that stops before
      // that letter is refused.
      size_t end = i + 2;
      while (end < ans.size() &&
             (std::isdigit(static_cast<unsigned char>(ans[end])) || ans[end] == ';'))
        ++end;
      if (end >= ans.size()) return {0, 0, false};
      const std::string params = ans.substr(i + 2, end - i - 2);
      if (ans[end] == 'H' || ans[end] == 'f') {
        // For "5;10" atoi stops at the semicolon and gives row 5, and the text after it gives
        // column 10.
        row = std::atoi(params.c_str());
        column = std::atoi(params.substr(params.find(';') + 1).c_str());
      } else if (ans[end] != 'm' && !(ans[end] == 'J' && params == "2")) {
        return {0, 0, false};
      }
      // Stops on the final letter, and the loop's own ++i then steps past it.
      i = end;
    } else if (c < 0x20) {
      return {0, 0, false};  // every row is placed by a cursor move, never by a line end
    } else {
      // Taken before the column advances, so a character drawn in column 80 counts as 80 and not
      // 81. Spaces count as drawn.
      e.rows = std::max(e.rows, row);
      e.columns = std::max(e.columns, column);
      ++column;
    }
  }
  return e;
}

// A PNG begins with an 8-byte signature, then the header chunk's length and type at 8 and 12, so
// width and height stand at 16 and 20. Anything shorter than 24 bytes or without the name gives 0
// by 0.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
  // Numbers are big-endian: 720 is stored as 00 00 02 D0, that is 2 * 256 + 208. Going through
  // uint8_t first keeps a byte such as D0 from being widened as a negative number.
  auto word = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return {word(16), word(20)};
}

TEST(UsageStats, RealVisitsCountAsTheyHappenedAndTheBulletinIsOneScreen) {
  DemoNodeDir node;
  WriteQuickDoor(node, "1exe1", "alpha");
  WriteQuickDoor(node, "2exe2", "beta");
  std::array<int, 24> hours{};
  std::array<int, 7> weekdays{};
  bool clockSteady = true;
  // Called after the door has exited, with the time taken before it started. If hour or weekday
  // changed in between, it is unknown which one the log recorded, so the checks of those two rows
  // are skipped for the whole test.
  auto counted = [&](const Clock& before) {
    if (!(before == Now())) clockSteady = false;
    ++hours[static_cast<size_t>(before.hour)];
    ++weekdays[static_cast<size_t>(before.weekday)];
  };

  {  // Alice runs alpha twice and quits.
    WriteDropFile(node, "Alice Smith", 60);
    const Clock before = Now();
    Visit v(node);
    ASSERT_TRUE(ReachMainMenu(*v.caller));
    ASSERT_TRUE(RunQuickDoor(*v.caller, "1", "1", "alpha"));
    // The second run makes alpha the most launched program, which the order of the table depends
    // on below.
    ASSERT_TRUE(RunQuickDoor(*v.caller, "1", "1", "alpha"));
    ASSERT_TRUE(QuitFromMainMenu(*v.caller));
    PressUntilEnd(*v.caller);
    EXPECT_EQ(v.door->WaitExit(), 0);
    counted(before);
  }
  {  // Bob runs beta and hangs up at the menu.
    WriteDropFile(node, "Bob Jones", 60);
    const Clock before = Now();
    Visit v(node);
    ASSERT_TRUE(ReachMainMenu(*v.caller));
    ASSERT_TRUE(RunQuickDoor(*v.caller, "2", "2", "beta"));
    v.caller->Hangup();
    EXPECT_EQ(v.door->WaitExit(), 0);
    counted(before);
  }
  {  // Alice again, with too few minutes left: the warning, then time-up.
    // The same caller in capitals: three visits must still come to two distinct callers.
    WriteDropFile(node, "ALICE SMITH", 3);
    const Clock before = Now();
    Visit v(node);
    PressUntilEnd(*v.caller);
    EXPECT_EQ(v.door->WaitExit(), 0);
    counted(before);
  }
  const std::string log = node.Log();
  // Makes sure the third visit really ended by the clock before the counts are judged; otherwise a
  // wrong "time up" figure could come from the visit instead of the statistics.
  ASSERT_NE(log.find("visit ended: time used up"), std::string::npos) << log;

  const fs::path ans = node.path / "top.ans";
  const fs::path png = node.path / "top.png";
  const Finished run = RunBrenvix(
      {"stats", (node.path / "visit.log").string(), "--ansi", ans.string(), "--png", png.string()},
      node.path);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& table = run.out;
  EXPECT_NE(table.find("visits 3, distinct callers 2,"), std::string::npos) << table;
  // The columns after the name are category, entry, launches and minutes. The minutes depend on
  // how fast the test ran, so only their form with one decimal is checked.
  EXPECT_TRUE(std::regex_search(table, std::regex("\n1exe1 +1 +1 +2 +\\d+\\.\\d\n"))) << table;
  EXPECT_TRUE(std::regex_search(table, std::regex("\n2exe2 +2 +2 +1 +\\d+\\.\\d\n"))) << table;
  EXPECT_LT(table.find("\n1exe1"), table.find("\n2exe2"));  // the most launched first
  for (const char* ending :
       {"quit +1\n", "time up +1\n", "carrier lost +1\n", "error +0\n", "no ending +0\n"}) {
    EXPECT_TRUE(std::regex_search(table, std::regex(std::string("\n") + ending)))
        << ending << table;
  }
  if (clockSteady) {
    std::string hourRow, weekdayRow;
    // Hour cells are three characters wide, so 2 becomes "  2". Weekday cells are four, and with
    // three visits in all their counts have a single digit.
    for (int h : hours) hourRow += (h < 10 ? "  " : " ") + std::to_string(h);
    for (int d : weekdays) weekdayRow += "   " + std::to_string(d);
    EXPECT_NE(table.find("\n" + hourRow + "\n"), std::string::npos) << hourRow << "\n" << table;
    EXPECT_NE(table.find("\n" + weekdayRow + "\n"), std::string::npos) << weekdayRow << "\n"
                                                                       << table;
  }

  // The bulletin: drawn within 24 rows and 79 columns by cursor moves, CP437 blocks for bars.
  const std::string bulletin = ReadWholeFile(ans);
  const Extent extent = DrawnExtent(bulletin);
  ASSERT_TRUE(extent.ok);
  EXPECT_LE(extent.rows, 24);
  EXPECT_LE(extent.columns, 80);
  // DB is the full block in CP437, the character the bars are made of.
  EXPECT_NE(bulletin.find('\xdb'), std::string::npos);
  EXPECT_NE(bulletin.find("1exe1"), std::string::npos);
  EXPECT_NE(bulletin.find("3 visits by 2 callers"), std::string::npos);
  // `brenvix preview` draws it as one 80x25 screen, the same picture stats --png made.
  EXPECT_EQ(PngSize(ReadWholeFile(png)), std::make_pair(720u, 400u));
  const Finished preview =
      RunBrenvix({"preview", ans.string(), "-o", (node.path / "again.png").string()}, node.path);
  EXPECT_EQ(preview.status, 0) << preview.err;
  // Compared byte for byte, so both commands have to draw and encode the picture identically.
  EXPECT_EQ(ReadWholeFile(node.path / "again.png"), ReadWholeFile(png));
}

// Reads log text from memory under the name node1.log, the name that refusals are expected to
// begin with.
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
  // The "all nodes busy" line belongs to no visit and must not add one.
  EXPECT_EQ(s.visits, 2);
  // Names are folded to capitals, so Carol and carol are one caller.
  EXPECT_EQ(s.callers, std::set<std::string>{"CAROL"});
  // An assertion, because at() below would throw if the program were absent.
  ASSERT_EQ(s.programs.count("3exe1"), 1u);
  EXPECT_EQ(s.programs.at("3exe1").launches, 2);
  // The first launch runs from 21:01:00 to its return at 21:04:30, 210 seconds. The second never
  // returns, so it runs from 21:05:00 to the visit's end at 21:07:00, 120 seconds.
  EXPECT_DOUBLE_EQ(s.programs.at("3exe1").seconds, 210 + 120);
  EXPECT_EQ(s.programs.at("12exe10").category, "12");
  EXPECT_EQ(s.programs.at("12exe10").entry, "10");
  EXPECT_EQ(s.byHour[21], 1);
  EXPECT_EQ(s.byHour[9], 1);
  EXPECT_EQ(s.byWeekday[0], 1);  // 2026-03-02 is a Monday
  EXPECT_EQ(s.byWeekday[6], 1);  // 2026-03-08 a Sunday
  // The second visit's log simply stops, and it is still counted, under "no ending".
  EXPECT_EQ(s.endings, (std::map<std::string, int>{{"carrier lost", 1}, {"no ending", 1}}));
  EXPECT_EQ(s.firstDay, "2026-03-02");
  EXPECT_EQ(s.lastDay, "2026-03-08");

  // The visit of 1 March is left out together with its launch and its ending, while the one on the
  // given day itself counts.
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

TEST(UsageStats, ALineItCannotReadIsRefusedWithItsFileAndLine) {
  // In order: no time stamp at all, a time without seconds, a log number other than 1, a visit
  // start without a log number, and a launch whose batch name has no category and entry.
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
      // Only the beginning is compared, which leaves the rest of the wording free to change.
      EXPECT_EQ(std::string(e.what()).substr(0, c.why.size()), c.why) << e.what();
    }
  }
}

TEST(UsageStats, TheCommandNamesTheFileAndLineItCannotRead) {
  DemoNodeDir node;
  std::ofstream(node.path / "bad.log")
      << "2026-03-02 20:00:00 visit start (log 1) in \"/n\"\nnoise\n";
  const Finished run = RunBrenvix({"stats", (node.path / "bad.log").string()}, node.path);
  // An unreadable log ends with status 1, unlike the 2 of a mistaken command line, and the empty
  // output below shows that no partial table was printed.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find((node.path / "bad.log").string() + ":2: "), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace brenvix
