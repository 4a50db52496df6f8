// `brenvix stats`: figures read back from event logs, first from real visits of the real binary
// (quit, time-up, carrier loss, two programs), then from logs written by hand where the counts
// and the refusals need exact lines. The reading itself is tried in tests/sysop.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <ctime>
#include <functional>
#include <future>
#include <numeric>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

// door.sys for the demo node with this caller and these minutes left.
void WriteDropFile(const DemoNodeDir& node, const std::string& name, int minutes) {
  std::istringstream in(ReadWholeFile(node.path / "bbs" / "door-com1.sys"));
  std::ofstream out(node.path / "bbs" / "door.sys", std::ios::binary | std::ios::trunc);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (n == 10) line = name + "\r";
    if (n == 19) line = std::to_string(minutes) + "\r";
    out << line << "\n";
  }
}

struct Clock {
  int hour, weekday;  // weekday: Monday 0
  bool operator==(const Clock&) const = default;
};
Clock Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_hour, (local.tm_wday + 6) % 7};
}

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
    close(pair[1]);
    caller = std::make_unique<CallerScreen>(pair[0]);
  }
};

// A program that says so and returns at once.
void WriteQuickDoor(const DemoNodeDir& node, const std::string& batch, const std::string& name) {
  {
    std::ofstream door(node.path / name);
    door << "#!/bin/sh\nprintf '" << name << " DONE'\n";
  }
  fs::permissions(node.path / name, fs::perms::owner_all);
  std::ofstream(node.path / (batch + ".bat"), std::ios::binary) << "@ECHO OFF\r\n"
                                                                << name << "\r\n";
}

bool RunQuickDoor(CallerScreen& caller, const std::string& category, const std::string& choice,
                  const std::string& name) {
  return ChooseProgram(caller, category, choice) && caller.Until([&] {
    return caller.Received().find(name + " DONE") != std::string::npos;
  }) && caller.PressUntil(kAnyKey, TitleShown(caller)) &&
         caller.PressUntil(kAnyKey, MainMenuShown(caller));
}

// Answers every "any key" wait until the door hangs up.
void PressUntilEnd(CallerScreen& caller) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!caller.Ended() && std::chrono::steady_clock::now() < deadline) {
    caller.Send(kAnyKey);
    caller.Until([] { return false; }, std::chrono::milliseconds(300));
  }
}

// Where the bytes of an ANSI file put the cursor: the furthest row and column anything is drawn.
struct Extent {
  int rows = 0, columns = 0;
  bool ok = true;
  std::vector<std::string> cells = std::vector<std::string>(25, std::string(80, ' '));
  std::string Row(int row) const { return cells[static_cast<size_t>(row - 1)]; }
};
Extent DrawnExtent(const std::string& ans) {
  Extent e;
  int row = 1, column = 1;
  for (size_t i = 0; i < ans.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(ans[i]);
    if (c == 0x1b) {
      if (i + 1 >= ans.size() || ans[i + 1] != '[') return {0, 0, false};
      size_t end = i + 2;
      while (end < ans.size() &&
             (std::isdigit(static_cast<unsigned char>(ans[end])) || ans[end] == ';'))
        ++end;
      if (end >= ans.size()) return {0, 0, false};
      const std::string params = ans.substr(i + 2, end - i - 2);
      if (ans[end] == 'H' || ans[end] == 'f') {
        row = std::atoi(params.c_str());
        column = std::atoi(params.substr(params.find(';') + 1).c_str());
      } else if (ans[end] != 'm' && !(ans[end] == 'J' && params == "2")) {
        return {0, 0, false};
      }
      i = end;
    } else if (c < 0x20) {
      return {0, 0, false};  // every row is placed by a cursor move, never by a line end
    } else {
      e.rows = std::max(e.rows, row);
      e.columns = std::max(e.columns, column);
      if (row >= 1 && row <= 25 && column >= 1 && column <= 80) {
        e.cells[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)] =
            static_cast<char>(c);
      }
      ++column;
    }
  }
  return e;
}

std::string Right(const std::string& text, size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
  auto word = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return {word(16), word(20)};
}

// The bulletin: drawn within 24 rows and 79 columns by cursor moves, CP437 blocks for bars;
// `brenvix preview` draws it as one 80x25 screen, the same picture stats --png made.
void ExpectTheBulletinIsOneScreen(const DemoNodeDir& node, const fs::path& ans,
                                  const fs::path& png) {
  const std::string bulletin = ReadWholeFile(ans);
  const Extent extent = DrawnExtent(bulletin);
  ASSERT_TRUE(extent.ok);
  EXPECT_LE(extent.rows, 20);  // a menu screen's rows
  EXPECT_LE(extent.columns, 80);
  EXPECT_NE(bulletin.find('\xdb'), std::string::npos);
  EXPECT_NE(bulletin.find("1exe1"), std::string::npos);
  EXPECT_NE(bulletin.find("3 visits by 2 callers"), std::string::npos);
  EXPECT_EQ(PngSize(ReadWholeFile(png)), std::make_pair(720u, 400u));
  const Finished preview =
      RunBrenvix({"preview", ans.string(), "-o", (node.path / "again.png").string()}, node.path);
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(ReadWholeFile(node.path / "again.png"), ReadWholeFile(png));
}

// Three visits, one in each of three nodes at once: Alice runs alpha and quits, Bob runs beta and
// hangs up at the menu, Alice again (her name in capitals) has too few minutes left and is timed
// out. Each answers what went wrong, or nothing.
using VisitScript = std::function<std::string(CallerScreen&)>;

std::string AliceQuits(CallerScreen& caller) {
  if (!ReachMainMenu(caller)) return "Alice: no main menu";
  if (!RunQuickDoor(caller, "1", "1", "alpha")) return "Alice: alpha did not run";
  if (!QuitFromMainMenu(caller)) return "Alice: no dedication";
  PressUntilEnd(caller);
  return "";
}
std::string BobHangsUp(CallerScreen& caller) {
  if (!ReachMainMenu(caller)) return "Bob: no main menu";
  if (!RunQuickDoor(caller, "2", "2", "beta")) return "Bob: beta did not run";
  caller.Hangup();
  return "";
}
std::string AliceRunsOutOfTime(CallerScreen& caller) {
  PressUntilEnd(caller);
  return "";
}

// Runs each script in a node of its own, all at once; the errors, empty where all went well.
std::string RunVisitsAtOnce(const std::vector<const DemoNodeDir*>& nodes,
                            const std::vector<VisitScript>& scripts) {
  std::vector<std::unique_ptr<Visit>> visits;
  for (const DemoNodeDir* node : nodes) visits.push_back(std::make_unique<Visit>(*node));
  std::vector<std::future<std::string>> done;
  for (size_t i = 0; i < scripts.size(); ++i) {
    done.push_back(std::async(std::launch::async, scripts[i], std::ref(*visits[i]->caller)));
  }
  std::string errors;
  for (size_t i = 0; i < done.size(); ++i) {
    errors += done[i].get();
    if (visits[i]->door->WaitExit() != 0) errors += " visit " + std::to_string(i) + " ended badly";
  }
  return errors;
}

TEST(UsageStats, RealVisitsCountAsTheyHappenedAndTheBulletinIsOneScreen) {
  DemoNodeDir node, second, third;
  WriteQuickDoor(node, "1exe1", "alpha");
  WriteQuickDoor(second, "2exe2", "beta");
  WriteDropFile(node, "Alice Smith", 60);
  WriteDropFile(second, "Bob Jones", 60);
  WriteDropFile(third, "ALICE SMITH", 3);
  const Clock before = Now();
  ASSERT_EQ(RunVisitsAtOnce({&node, &second, &third}, {AliceQuits, BobHangsUp, AliceRunsOutOfTime}),
            "");
  const bool clockSteady = before == Now();
  std::array<int, 24> hours{};
  std::array<int, 7> weekdays{};
  hours[static_cast<size_t>(before.hour)] = 3;
  weekdays[static_cast<size_t>(before.weekday)] = 3;
  ASSERT_NE(third.Log().find("visit ended: time used up"), std::string::npos) << third.Log();

  const fs::path ans = node.path / "top.ans";
  const fs::path png = node.path / "top.png";
  const Finished run = RunBrenvix(
      {"stats", (node.path / "visit.log").string(), (second.path / "visit.log").string(),
       (third.path / "visit.log").string(), "--ansi", ans.string(), "--png", png.string()},
      node.path);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& table = run.out;
  EXPECT_NE(table.find("visits 3, distinct callers 2,"), std::string::npos) << table;
  EXPECT_TRUE(std::regex_search(table, std::regex("\n1exe1 +1 +1 +1 +\\d+\\.\\d\n"))) << table;
  EXPECT_TRUE(std::regex_search(table, std::regex("\n2exe2 +2 +2 +1 +\\d+\\.\\d\n"))) << table;
  for (const char* ending :
       {"quit +1\n", "time up +1\n", "carrier lost +1\n", "error +0\n", "no ending +0\n"}) {
    EXPECT_TRUE(std::regex_search(table, std::regex(std::string("\n") + ending)))
        << ending << table;
  }
  if (clockSteady) {
    // Twelve hours a row, six characters a count; seven weekdays of eight.
    std::string morning, afternoon, weekdayRow;
    for (int h = 0; h < 24; ++h) {
      (h < 12 ? morning : afternoon) += Right(std::to_string(hours[static_cast<size_t>(h)]), 6);
    }
    for (int d : weekdays) weekdayRow += Right(std::to_string(d), 8);
    EXPECT_NE(table.find("\n" + morning + "\n"), std::string::npos) << morning << "\n" << table;
    EXPECT_NE(table.find("\n" + afternoon + "\n"), std::string::npos) << afternoon << "\n" << table;
    EXPECT_NE(table.find("\n" + weekdayRow + "\n"), std::string::npos) << weekdayRow << "\n"
                                                                       << table;
  }
  ExpectTheBulletinIsOneScreen(node, ans, png);
}

// Launches counted within one visit, and the most launched program listed first whatever its name.
TEST(UsageStats, LaunchesAddUpAndTheMostLaunchedComesFirst) {
  TempDir dir("stats");
  dir.Write("node.log",
            "2026-03-02 21:00:00 visit start (log 1) in \"/n\", COM1 fd 3\n"
            "2026-03-02 21:00:00 caller: Alice\n"
            "2026-03-02 21:00:01 launch: call 1exe1 38400 1\n"
            "2026-03-02 21:00:31 launch returned: 1exe1\n"
            "2026-03-02 21:01:00 launch: call 2exe2 38400 1\n"
            "2026-03-02 21:01:30 launch returned: 2exe2\n"
            "2026-03-02 21:02:00 launch: call 2exe2 38400 1\n"
            "2026-03-02 21:02:30 launch returned: 2exe2\n"
            "2026-03-02 21:03:00 visit ended: the caller quit\n");
  const Finished run = RunBrenvix({"stats", (dir.path() / "node.log").string()}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n2exe2 +2 +2 +2 +1\\.0\n"))) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n1exe1 +1 +1 +1 +0\\.5\n"))) << run.out;
  EXPECT_LT(run.out.find("\n2exe2"), run.out.find("\n1exe1"));
}

// The words of a row, the bulletin's bar blocks taken for blanks.
std::vector<std::string> Words(std::string row) {
  for (char& c : row) {
    if (c == '\xdb' || c == '\xdd' || c == '\xdc') c = ' ';
  }
  std::vector<std::string> words;
  std::istringstream in(row);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A log of `perHour[h]` visits at each hour h of one day, one program launched in each.
std::string BusyDayLog(const std::string& day, const std::array<int, 24>& perHour) {
  std::string log;
  for (int h = 0; h < 24; ++h) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%s %02d:00:00 ", day.c_str(), h);
    for (int n = 0; n < perHour[static_cast<size_t>(h)]; ++n) {
      log += stamp + std::string("visit start (log 1) in \"/n\", COM1 fd 3\n");
      log += stamp + std::string("launch: call 1exe1 38400 1\n");
      log += stamp + std::string("launch returned: 1exe1\n");
      log += stamp + std::string("visit ended: the caller quit\n");
    }
  }
  return log;
}

TEST(UsageStats, HundredsOfVisitsAnHourReadAsSeparateNumbers) {
  DemoNodeDir node;
  std::array<int, 24> monday{}, tuesday{};
  for (int h = 0; h < 24; ++h) monday[static_cast<size_t>(h)] = 100 + h * 7;
  tuesday[9] = 1234;
  std::ofstream(node.path / "busy.log")
      << BusyDayLog("2026-03-02", monday) << BusyDayLog("2026-03-03", tuesday);
  const fs::path ans = node.path / "busy.ans";
  const Finished run =
      RunBrenvix({"stats", (node.path / "busy.log").string(), "--ansi", ans.string()}, node.path);
  ASSERT_EQ(run.status, 0) << run.err;

  // The table: each hour's count under its hour, twelve a row, every count its own word.
  std::string hoursAm, countsAm, hoursPm, countsPm;
  for (int h = 0; h < 24; ++h) {
    const int count = monday[static_cast<size_t>(h)] + tuesday[static_cast<size_t>(h)];
    (h < 12 ? hoursAm : hoursPm) += Right(std::to_string(h), 6);
    (h < 12 ? countsAm : countsPm) += Right(std::to_string(count), 6);
  }
  EXPECT_NE(run.out.find("visits by hour\n" + hoursAm + "\n" + countsAm + "\n" + hoursPm + "\n" +
                         countsPm + "\n"),
            std::string::npos)
      << run.out;
  const int mondayTotal = std::accumulate(monday.begin(), monday.end(), 0);
  EXPECT_NE(run.out.find("\n" + Right("Mon", 8) + Right("Tue", 8) + Right("Wed", 8) + "     Thu" +
                         "     Fri     Sat     Sun\n" + Right(std::to_string(mondayTotal), 8) +
                         Right("1234", 8) + Right("0", 8) + Right("0", 8) + Right("0", 8) +
                         Right("0", 8) + Right("0", 8) + "\n"),
            std::string::npos)
      << run.out;

  // The bulletin: each weekday's name, then its count, a word of its own, shortened past three
  // digits (4,332 visits are "4k").
  const Extent bulletin = DrawnExtent(ReadWholeFile(ans));
  ASSERT_TRUE(bulletin.ok);
  EXPECT_LE(bulletin.columns, 80);
  EXPECT_EQ(Words(bulletin.Row(19)),
            (std::vector<std::string>{"Mon", "4k", "Tue", "1k", "Wed", "0", "Thu", "0", "Fri", "0",
                                      "Sat", "0", "Sun", "0"}))
      << bulletin.Row(19);
  EXPECT_EQ(mondayTotal, 4332);
}

// A choice that reads as a number but names no batch file: the caller sees "Please hold." and
// the menus again, and the log says that nothing ran.
bool ChooseNothing(CallerScreen& caller, const std::string& choice) {
  if (!caller.PressUntil("1", [&] { return caller.Shows(23, 49, "1"); })) return false;
  caller.Send("\r");
  if (!caller.Until(CategoryMenuShown(caller))) return false;
  // Its first key until it is echoed (keys typed while the menu is drawn are dropped), then
  // the rest at once, and Enter on its own: a key is what one read brings.
  const std::string first = choice.substr(0, 1);
  if (!caller.PressUntil(first, [&] { return caller.Shows(23, 62, first); })) return false;
  caller.Send(choice.substr(1));
  if (!caller.Until([&] { return caller.Received().find(choice) != std::string::npos; })) {
    return false;
  }
  const size_t sent = caller.Received().size();
  caller.Send("\r");
  return caller.Until([&] {
    return caller.Received().find("Please hold.", sent) != std::string::npos;
  }) && caller.PressUntil(kAnyKey, TitleShown(caller)) &&
         caller.PressUntil(kAnyKey, MainMenuShown(caller));
}

// Two visits at once: one chooses "3.FREE_WAREZ_AT_evil.example" and quits; the other chooses "3"
// and 300 "A"s, then runs alpha and hangs up.
TEST(UsageStats, OnlyLaunchesThatStartedAProgramCount) {
  DemoNodeDir node, second;
  WriteQuickDoor(second, "1exe1", "alpha");
  WriteDropFile(node, "Mallory", 60);
  WriteDropFile(second, "Mallory", 60);
  const std::string longChoice = "3" + std::string(300, 'A');
  const VisitScript dotted = [](CallerScreen& caller) -> std::string {
    if (!ReachMainMenu(caller)) return "no main menu";
    if (!ChooseNothing(caller, "3.FREE_WAREZ_AT_evil.example")) return "dotted choice";
    if (!QuitFromMainMenu(caller)) return "no dedication";
    PressUntilEnd(caller);
    return "";
  };
  const VisitScript longOne = [&](CallerScreen& caller) -> std::string {
    if (!ReachMainMenu(caller)) return "no main menu";
    if (!ChooseNothing(caller, longChoice)) return "long choice";
    if (!RunQuickDoor(caller, "1", "1", "alpha")) return "alpha did not run";
    caller.Hangup();
    return "";
  };
  ASSERT_EQ(RunVisitsAtOnce({&node, &second}, {dotted, longOne}), "");
  const std::string log = node.Log();
  EXPECT_NE(log.find(" launch found no program: 1exe3.FREE_WAREZ_AT_evil.example\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(second.Log().find("launch found no program: 1exe1"), std::string::npos) << second.Log();
  EXPECT_NE(second.Log().find(" launch found no program: 1exe" + longChoice + "\n"),
            std::string::npos)
      << second.Log();

  const fs::path ans = node.path / "top.ans";
  const Finished run = RunBrenvix({"stats", (node.path / "visit.log").string(),
                                   (second.path / "visit.log").string(), "--ansi", ans.string()},
                                  node.path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n1exe1 +1 +1 +1 +\\d+\\.\\d\n"))) << run.out;
  EXPECT_NE(run.out.find("visits 2, distinct callers 1,"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("1exe3"), std::string::npos) << run.out;
  const std::string bulletin = ReadWholeFile(ans);
  EXPECT_NE(bulletin.find("1exe1"), std::string::npos);
  EXPECT_EQ(bulletin.find("1exe3"), std::string::npos);
}

TEST(UsageStats, ForgedLogTextIsClippedToItsColumnAndDrawnAsGlyphs) {
  DemoNodeDir node;
  const std::string longBatch = "3exe" + std::string(200, 'A');
  std::ofstream(node.path / "forged.log", std::ios::binary)
      << "2026-03-02 21:00:00 visit start (log 1) in \"/n\"\n"
      << "2026-03-02 21:00:00 caller: \x1b[2J\x9b"
         "2J\n"
      << "2026-03-02 21:00:01 launch: call 2exe1\x1b[31m\x07 38400 1\n"
      << "2026-03-02 21:00:02 launch returned: 2exe1\x1b[31m\x07\n"
      << "2026-03-02 21:00:03 launch: call " << longBatch << " 38400 1\n"
      << "2026-03-02 21:00:04 launch returned: " << longBatch << "\n"
      << "2026-03-02 21:00:05 visit ended: \x1b]0;owned\x07\x9b"
         "2J\n";
  const fs::path ans = node.path / "forged.ans";
  const Finished run =
      RunBrenvix({"stats", (node.path / "forged.log").string(), "--ansi", ans.string()}, node.path);
  ASSERT_EQ(run.status, 0) << run.err;

  // The sysop's table: no control byte but the line ends; the names cut to their columns.
  for (unsigned char c : run.out) {
    EXPECT_TRUE(c == '\n' || c >= 0x20) << "control byte " << int(c) << " in\n" << run.out;
    EXPECT_NE(c, 0x9b) << run.out;
  }
  EXPECT_NE(run.out.find("\n2exe1\u2190[31~ 2        1\u2190[3~ "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n3exeAAAAA~ 3        AAAA~ "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n\u2190]0;owned\u2022\u00a22J     1\n"), std::string::npos) << run.out;

  // The bulletin: the only escapes are its own, and every name stays within its column.
  const std::string bulletin = ReadWholeFile(ans);
  for (const char* raw : {"\x07", "\x9b", "\x1b]", "\x1b[31m"}) {
    EXPECT_EQ(bulletin.find(raw), std::string::npos) << Right(raw, 0);
  }
  const Extent drawn = DrawnExtent(bulletin);
  ASSERT_TRUE(drawn.ok);
  EXPECT_LE(drawn.columns, 79);
  EXPECT_LE(drawn.rows, 20);
  EXPECT_EQ(drawn.Row(4).substr(1, 20), "2exe1?~ cat 2 #1?[3~");
  EXPECT_EQ(drawn.Row(5).substr(1, 20), "3exeAA~ cat 3 #AAAA~");
  EXPECT_NE(drawn.Row(20).find("?]0;owned??2J 1"), std::string::npos) << drawn.Row(20);
}

TEST(UsageStats, APathThatIsNoLogFileIsRefused) {
  DemoNodeDir node;
  const struct {
    fs::path path;
    std::string says;
  } cases[] = {
      {node.path, " is a directory, not an event log"},
      {node.path / "missing.log", ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const Finished run = RunBrenvix({"stats", c.path.string()}, node.path);
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_NE(run.err.find(c.path.string() + c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(UsageStats, TheCommandNamesTheFileAndLineItCannotRead) {
  DemoNodeDir node;
  std::ofstream(node.path / "bad.log")
      << "2026-03-02 20:00:00 visit start (log 1) in \"/n\"\nnoise\n";
  const Finished run = RunBrenvix({"stats", (node.path / "bad.log").string()}, node.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find((node.path / "bad.log").string() + ":2: "), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace brenvix
