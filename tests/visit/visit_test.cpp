// Whole visits: what the caller receives, what the local screen shows, what is left on disk.
#include <gtest/gtest.h>

#include "caller_texts.h"
#include "visit_harness.h"
#include "visit_script.h"

namespace brenvix::testing {
namespace {

using namespace script;

std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// Waits until the local row shows text (the local side is written right after the caller's).
bool WaitForRow(VisitHarness& h, int row, const std::string& text) {
  return WaitUntil([&] { return h.ScreenRow(row).find(text) != std::string::npos; });
}

bool ScreenShows(VisitHarness& h, const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    if (h.ScreenRow(row).find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(Visit, QuitAtTheMainMenuSaysGoodbyeCleansUpAndKeepsTheLine) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  const Script steps = {
      LocalKeys{With(kPastTitle, {"q", "\r"})},
      Start{},
      // During the pause the local console shows the dedication on its own rows (12, 14, 16),
      // scrolled up one by the line end after the any-key text on row 25.
      CallerReceives{kDedication},
      LocalRowShows{11, " This is dedicated to the families"},
      LocalRowShows{13, " to say thanks for your love"},
      LocalRowShows{15, " Thanks! ", 35},
      LocalCell{.row = 15, .column = 36, .blink = true},
      LocalRowShows{25, "Please Press Any Key To Continue", 24},  // row 25 stays
      VisitEnds{0},
      // The first cycle's own splash runs before the port opens; the caller's first bytes are
      // the second splash of that cycle.
      CallerStreamStarts{kSplash},
      CallerStreamHas{kMainPrompt},
      CallerStreamHas{kSplash + kDedication},
      CallerStreamEnds{kDedication + kSplash},
      FileGone{"door.sys"},
      FileGone{"time.sav"},
      FileThere{"bbs/door.sys"},
      FileGone{"coopy.bat"},
      FileGone{"com.cfg"},
      FileGone{"time.dat"},
      LineDtr{true},
      PortClosed{},
  };
  script::Run(h, steps);
}

TEST(Visit, CategoryThenReturnThenQuit) {
  VisitHarness h;
  NodeFiles files;
  files.scr = "CATEGORY TWO SCREEN\r\n";
  h.WriteNode(DoorSys("COM1:", "38400", "60"), files);
  h.Keys(With(kPastTitle, {"2", "\r", "r", "\r", "Q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  const std::string got = h.Caller().Received();
  // The category screen arrives right after two splashes, without its line ends.
  EXPECT_NE(got.find(kSplash + kSplash + "CATEGORY TWO SCREEN\x1b[31;40m"), std::string::npos);
  EXPECT_NE(got.find(kCategoryPrompt), std::string::npos);
  EXPECT_EQ(Count(got, kMainPrompt), 2u);  // shown again after R
  EXPECT_FALSE(h.Exists("time.sav"));
}

TEST(Visit, InvalidMainChoicesShowTheMenuAgain) {
  VisitHarness h;
  NodeFiles files;
  files.bbsnumCfg = "4\r\n6\r\n";
  h.WriteNode(DoorSys("COM1:", "38400", "60"), files);
  h.Keys(With(kPastTitle,
              {"\r", "0", "\r", "5", "\r", "w", "o", "r", "d", "\r", "-", "1", "\r", "q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  const std::string got = h.Caller().Received();
  EXPECT_EQ(Count(got, kMainPrompt), 6u);
  EXPECT_EQ(Count(got, kCategoryPrompt), 0u);
}

TEST(Visit, AFractionalChoiceLooksForItsOwnScreenFileAndEndsOnItsAbsence) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  h.Keys(With(kPastTitle, {"1", ".", "5", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.ExitStatus(), 0);
  EXPECT_TRUE(ScreenShows(h, "File not found in CategoryMenu"));
  EXPECT_TRUE(h.Exists("time.sav"));
  EXPECT_TRUE(h.Exists("door.sys"));
  EXPECT_EQ(h.Com().portState, PortState::kClosed);
  EXPECT_TRUE(h.LineDtr());  // left as it was
}

TEST(Visit, ALaunchedBatchFileGetsTheSpeedAndPortAndTheVisitResumes) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.WriteFile("2exe3.bat", "@ECHO OFF\r\nECHO %1 %2>args.txt\r\n");
  h.Keys(With(kPastTitle, {"2", "\r", "3", "\r", " ", " ", "q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.ReadFile("args.txt"), "2400 1\r\n");
  const std::string got = h.Caller().Received();
  EXPECT_NE(
      got.find(kSplash + "\x1b[10;28fCalling the system now,\x1b[35;40m\x1b[12;33fPlease hold." +
               kSplash),
      std::string::npos);
  EXPECT_EQ(Count(got, kMainPrompt), 2u);  // a new cycle after the return
}

TEST(Visit, ALocalCallerIsLaunchedWithLocalAndZero) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM0:", "38400", "60"));
  h.WriteFile("record", "");
  std::filesystem::permissions(h.Node() / "record", std::filesystem::perms::owner_all);
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord %1 %2\r\n");
  h.Keys(With(kPastTitle, {"1", "\r", "1", "\r", " ", " ", "q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  const auto launches = h.Launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].program.filename(), "record");
  EXPECT_EQ(launches[0].arguments, (std::vector<std::string>{"local", "0"}));
  EXPECT_EQ(h.Caller().Received(), "");  // no port is ever opened
  EXPECT_EQ(h.Com().portState, PortState::kNoPort);
}

TEST(Visit, ATypedChoiceReachesNoInterpreterParsing) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.WriteFile("2exe.bat", "@ECHO OFF\r\nECHO %1 %2 %3>wrong.txt\r\n");
  h.WriteFile("2exe3.bat", "@ECHO OFF\r\nECHO %1>wrong.txt\r\n");
  h.Keys(With(kPastTitle, {"2", "\r", " ", "3", "\r", " ", " ", "2", "\r", "3", "|", "x", "\r", " ",
                           " ", "q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_FALSE(h.Exists("wrong.txt"));
  EXPECT_EQ(Count(h.Caller().Received(), "Please hold."), 2u);  // both accepted, neither found
}

TEST(Visit, AReturnReReadsEverythingAndChargesTheMinutes) {
  VisitHarness h;
  h.SetTime(10, 0);
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord\r\n");
  h.WriteFile("record", "");
  std::filesystem::permissions(h.Node() / "record", std::filesystem::perms::owner_all);
  h.onLaunch = [&](const LaunchRequest&) {
    h.SetTime(10, 25);
    h.WriteFile("brenvix.cfg", "bbs\r\ndoor.sys\r\nChanged\r\nx\r\ny\r\n");
  };
  const Script steps = {
      LocalKeys{With(kPastTitle, {"1", "\r", "1", "\r", " ", " "})},
      Start{},
      CallerReceives{"Shareware Version Changed"},
      CallerReceives{kMainPrompt},
      // The status line is the sysop's alone: minutes 60 less 25, after the scroll on row 23.
      LocalScreenShows{"12-22-2026 ** Ann Smith ** Tulsa, OK **  35"},
      CallerStreamLacks{"Ann Smith"},
      LocalKeys{{"q", "\r"}},
      VisitEnds{},
  };
  script::Run(h, steps);
}

TEST(Visit, FiveMinutesLeftWarnsAndEndsTheVisit) {
  VisitHarness h;
  h.SetTime(10, 25);
  h.WriteNode(DoorSys("COM1:", "2400", "5"));
  h.Keys({" "});
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  const std::string got = h.Caller().Received();
  const std::string warning = kSplash + kSplash +
                              "\x1b[12;20fHey, you're almost out of time for today!"
                              "\x1b[14;24fPlease Press Any Key To Continue";
  EXPECT_EQ(got.substr(0, warning.size()), warning);
  const std::string ending = "\x1b[2J\x1b[12;20fSupport shareware... it's good for you!\x1b[2J" +
                             kDedication + "\x1b[2J\x1b[12;30f Talk to ya later! ";
  EXPECT_EQ(got.substr(warning.size()), ending);
  EXPECT_FALSE(h.Exists("time.sav"));
  EXPECT_FALSE(h.Exists("door.sys"));
  EXPECT_TRUE(h.LineDtr());
  // Locally the closing line blinks at the top left.
  const Cell first = h.Screen().cells[0][1];
  EXPECT_EQ(first.ch, 'T');
  EXPECT_TRUE(first.blink);
  EXPECT_EQ(first.foreground, 13);
}

TEST(Visit, SixMinutesLeftShowsTheTitle) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "6"));
  h.Keys(With(kPastTitle, {"q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_NE(h.Caller().Received().find(kMainPrompt), std::string::npos);
  EXPECT_EQ(h.Caller().Received().find("almost out of time"), std::string::npos);
}

TEST(Visit, MidnightDoesNotHandTheCallerADay) {
  VisitHarness h;
  h.SetTime(23, 50);
  h.WriteNode(DoorSys("COM1:", "2400", "30"));
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord\r\n");
  h.WriteFile("record", "");
  std::filesystem::permissions(h.Node() / "record", std::filesystem::perms::owner_all);
  h.onLaunch = [&](const LaunchRequest&) { h.SetTime(0, 30); };  // 40 minutes on; 30 granted
  h.Keys(With(kPastTitle, {"1", "\r", "1", "\r", " "}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_NE(h.Caller().Received().find("almost out of time"), std::string::npos);
}

TEST(Visit, CarrierLostAtAMenuHangsUpAndLeavesTheFiles) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.Keys(kPastTitle);
  h.Start();
  ASSERT_NE(h.Caller().WaitFor(kMainPrompt), std::string::npos);
  h.SetDate(2026, 12, 23);  // the launched program or midnight moved the date on
  const std::size_t before = h.Caller().Received().size();
  h.CallerHangsUp();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.ExitStatus(), 0);
  // With the carrier gone at most the first byte of each goodbye text goes out.
  EXPECT_EQ(h.Caller().Received().substr(before), "\x1b ");
  EXPECT_EQ(h.ScreenRow(10).substr(25, 28), "They Dropped Carrier On You!");
  EXPECT_TRUE(h.Screen().cells[9][25].blink);
  EXPECT_EQ(h.Pc().ClockDateText(), "12-22-2026");
  EXPECT_FALSE(h.LineDtr());
  EXPECT_TRUE(h.Exists("time.sav"));
  EXPECT_TRUE(h.Exists("door.sys"));
  EXPECT_EQ(h.Com().portState, PortState::kClosed);
}

TEST(Visit, CarrierLostDuringTheDedicationKeepsWhatWasNotYetDeleted) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.Keys(With(kPastTitle, {"q", "\r"}));
  h.Start();
  ASSERT_NE(h.Caller().WaitFor(kDedication), std::string::npos);
  h.CallerHangsUp();  // during the one-second pause
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_FALSE(h.Exists("door.sys"));  // deleted right after the pause
  EXPECT_TRUE(h.Exists("time.sav"));   // the splash after it found the carrier gone
  EXPECT_FALSE(h.LineDtr());
}

TEST(Visit, CallerTypingIsEchoedOnBothSides) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.Keys(kPastTitle);
  h.Start();
  h.CallerTypes("1", kMainPrompt);
  ASSERT_NE(h.Caller().WaitFor(kMainPrompt + "1"), std::string::npos);
  h.CallerTypes("\b", kMainPrompt + "1");
  ASSERT_NE(h.Caller().WaitFor(kMainPrompt + "1\b \b"), std::string::npos);
  h.CallerTypes("q", "\b \b");
  // Locally the echo starts at row 24 after the status line's scroll, and keeps the 1.
  EXPECT_TRUE(WaitForRow(h, 24, "1q"));
  EXPECT_EQ(h.ScreenRow(24).substr(0, 3), "1q ");
  h.CallerTypes("\r", kMainPrompt + "1\b \bq");
  ASSERT_TRUE(h.WaitForEnd());
}

TEST(Visit, AKeyTextIsJudgedWhole) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  // CR LF together and a cursor key's sequence are no choice and not echoed; "1" with its CR in
  // one pass is printable, echoed and kept, and a later lone CR ends the choice "1\r", read as 1.
  h.Keys(With(kPastTitle, {"\r\n", "\x1b[A", "1\r", "\r", "q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  const std::string got = h.Caller().Received();
  const std::size_t prompt = got.find(kMainPrompt);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(got.substr(prompt + kMainPrompt.size(), 2 + kSplash.size()), "1\r" + kSplash);
  EXPECT_NE(got.find(kCategoryPrompt + "q"), std::string::npos);
}

TEST(Visit, AChangeToTheMenuSizesCountsFromTheNextShowingOfTheMainMenu) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  h.Keys(kPastTitle);
  h.Start();
  const std::size_t first = h.Caller().WaitFor(kMainPrompt);
  ASSERT_NE(first, std::string::npos);
  h.WaitUntilPolling();  // the menu has read bbsnum.cfg and waits for the choice
  h.WriteFile("bbsnum.cfg", "4\r\n6\r\n");
  h.Keys({"4", "\r"});
  const std::size_t again = h.Caller().WaitFor(kMainPrompt, first);  // shown again, not scr4
  ASSERT_NE(again, std::string::npos);
  EXPECT_EQ(h.Caller().Received().substr(first, again - first).find(kCategoryPrompt),
            std::string::npos);
  h.Keys({"4", "\r"});
  ASSERT_NE(h.Caller().WaitFor(kCategoryPrompt), std::string::npos);
  h.Keys({"q", "\r"});
  ASSERT_TRUE(h.WaitForEnd());
}

struct PortCase {
  const char* name;
  std::string firstLine;
  std::string speed;
  int callerCom;
  PortState state;
  int16_t carrierWatch;
  uint16_t portBase;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class DropFilePorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(DropFilePorts, ThePortTextChoosesPortAndCarrierWatch) {
  const PortCase& c = GetParam();
  VisitHarness h(c.callerCom);
  h.WriteNode(DoorSys(c.firstLine, c.speed, "60"));
  h.Keys(With(kPastTitle, {"q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.Com().carrierWatch, c.carrierWatch);
  EXPECT_EQ(h.Com().portState, c.state);
  if (c.state != PortState::kNoPort) {
    EXPECT_EQ(h.Com().portBase, c.portBase);
  }
  EXPECT_FALSE(h.Exists("time.sav"));  // every one of them reached the menu and quit
}

INSTANTIATE_TEST_SUITE_P(
    Visit, DropFilePorts,
    ::testing::Values(PortCase{"Com0", "COM0:", "38400", 1, PortState::kNoPort, 0, 0},
                      PortCase{"Com2", "COM2:", "38400", 2, PortState::kClosed, 2, 0x2F8},
                      PortCase{"Com7", "COM7:", "38400", 1, PortState::kNoPort, 2, 0},
                      PortCase{"EmptyPort", "CO", "38400", 1, PortState::kNoPort, 0, 0},
                      PortCase{"LocalSpeedOnPort1", "COM1:", "local", 1, PortState::kClosed, 0,
                               0x3F8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Visit, ALocalCallerWithNoKeyboardEndsInsteadOfWaitingForever) {
  VisitHarness h(1, /*keyboard=*/false);
  h.WriteNode(DoorSys("COM0:", "38400", "60"));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.ExitStatus(), 0);
  EXPECT_TRUE(ScreenShows(h, "No caller's line and no local keyboard in MenuCycle"));
  EXPECT_TRUE(h.Exists("time.sav"));
}

TEST(Visit, ACallerOnTheLineNeedsNoKeyboard) {
  VisitHarness h(1, /*keyboard=*/false);
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  h.Start();
  h.CallerTypesDuringLap(" ", "\x1b[14;18f");  // the marquee's last cell: the lap is under way
  h.CallerTypes(" ", "Please Press Any Key To Continue");
  h.CallerTypes("q", kMainPrompt);
  h.CallerTypes("\r", kMainPrompt + "q");
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_FALSE(h.Exists("time.sav"));
}

TEST(Visit, SfDoorsDatIsReadByItsOwnLines) {
  VisitHarness h;
  std::string sf;
  for (int n = 1; n <= 33; ++n) {
    std::string line = "x" + std::to_string(n);
    if (n == 2) line = "Bob Jones";
    if (n == 5) line = "9600";
    if (n == 6) line = "1";
    if (n == 7) line = "45";
    if (n == 32) line = "Austin, TX";
    sf += line + "\r\n";
  }
  NodeFiles files;
  files.brenvixCfg = "bbs\r\nSFDOORS.DAT\r\nTest Node\r\nx\r\ny\r\n";
  h.WriteNode("", files);
  h.WriteFile("bbs/SFDOORS.DAT", sf);
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nECHO %1 %2>args.txt\r\n");
  const Script steps = {
      LocalKeys{With(kPastTitle, {"1", "\r", "1", "\r", " ", " "})},
      Start{},
      CallerReceives{"Please hold."},
      CallerReceives{kMainPrompt},
      LocalScreenShows{"** Bob Jones ** Austin, TX **  45"},
      LocalKeys{{"q", "\r"}},
      VisitEnds{},
      FileHolds{"args.txt", "9600 1\r\n"},
      FileGone{"sfdoors.dat"},
  };
  script::Run(h, steps);
}

TEST(Visit, AnUnknownDropFileNameQuitsBeforeAnyPortOpens) {
  VisitHarness h;
  NodeFiles files;
  files.brenvixCfg = "bbs\r\ncallinfo.bbs\r\nTest Node\r\nx\r\ny\r\n";
  h.WriteNode("", files);
  h.WriteFile("bbs/callinfo.bbs", "whatever\r\n");
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.Caller().Received(), "");
  EXPECT_TRUE(h.Caller().DtrChanges().empty());
  EXPECT_FALSE(h.Exists("callinfo.bbs"));
  EXPECT_FALSE(h.Exists("time.sav"));
}

TEST(Visit, ADropNameWithADirectoryPartQuitsAndDeletesThatFileThere) {
  VisitHarness h;
  NodeFiles files;
  files.brenvixCfg = "bbs\r\nsub\\door.sys\r\nTest Node\r\nx\r\ny\r\n";
  h.WriteNode("", files);
  h.WriteFile("bbs/sub/door.sys", DoorSys("COM1:", "2400", "60"));
  h.WriteFile("sub/door.sys", "the node's own file of that name\r\n");
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_FALSE(h.Exists("sub/door.sys"));
  EXPECT_TRUE(h.Exists("bbs/sub/door.sys"));
  EXPECT_FALSE(h.Exists("time.sav"));
  EXPECT_EQ(h.Caller().Received(), "");
}

struct FailureCase {
  const char* name;
  std::function<void(VisitHarness&)> spoil;
  const char* errorLine;
  bool dropFileCopied;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class VisitFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VisitFailures, EndOnErrorShowsTheTextAndLeavesTheFiles) {
  const FailureCase& c = GetParam();
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  c.spoil(h);
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.ExitStatus(), 0);
  EXPECT_TRUE(ScreenShows(h, c.errorLine)) << c.errorLine;
  EXPECT_EQ(h.Caller().Received(), "");
  EXPECT_TRUE(h.Exists("time.sav"));
  EXPECT_EQ(h.Exists("door.sys"), c.dropFileCopied);
}

INSTANTIATE_TEST_SUITE_P(
    Visit, VisitFailures,
    ::testing::Values(
        FailureCase{"MissingBrenvixCfg",
                    [](VisitHarness& h) { std::filesystem::remove(h.Node() / "brenvix.cfg"); },
                    "File not found in ReadMainConfig", false},
        FailureCase{"ShortBbsnumCfg", [](VisitHarness& h) { h.WriteFile("bbsnum.cfg", "3\r\n"); },
                    "Input past end of file in ReadMenuCount", false},
        FailureCase{"ShortDoorSys",
                    [](VisitHarness& h) {
                      h.WriteFile("bbs/door.sys", DoorSys("COM1:", "2400", "60", "A", "B", 18));
                    },
                    "Input past end of file in ImportDropFile", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Visit, TheMarqueeFirstLapOnBothSides) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  const std::string anyKey = "\x1b[22;24fPlease Press Any Key To Continue\x1b[33;40m";
  const std::size_t lap = kSplash.size();
  const Script steps = {
      LocalKeys{{" "}},  // ends the marquee after its first lap; the title then waits
      Start{},
      CallerReceives{anyKey},
      CallerStreamAt{lap, "\x1b[34;40m\x1b[7;20fB \x1b[32;40m\x1b[7;22fr "},
      Check{"the colours of the lap's cells, read back from the caller's stream",
            [lap](VisitHarness& h) {
              const std::string got = h.Caller().Received();
              std::vector<std::string> colours;
              for (std::size_t at = got.find("40m\x1b[", lap);
                   colours.size() < 48 && at != std::string::npos;
                   at = got.find("40m\x1b[", at + 1)) {
                colours.push_back(got.substr(at - 3, 2));
              }
              ASSERT_GE(colours.size(), 22u);
              std::string top;
              for (std::size_t i = 0; i < 20; ++i) top += colours[i] + " ";
              EXPECT_EQ(top, "34 32 36 31 35 33 37 34 32 36 31 35 33 37 34 32 36 31 35 33 ");
              EXPECT_EQ(colours[20], "37");  // right edge: 7, 8, 1, 2
              EXPECT_EQ(colours[21], "30");
            }},
      CallerStreamHas{"\x1b[15;60f"},  // first bottom cell, three columns right
      CallerStreamHas{"\x1b[15;22f"},
      CallerStreamHas{"\x1b[14;18f"},
      // Title screen: bold is switched on for the magenta any-key text.
      CallerStreamHas{"\x1b[34;40m\x1b[12;26fShareware Version Test Node\x1b[1m\x1b[35;40m" +
                      anyKey},
      // Locally the any-key text's line end scrolled rows 1-24: the frame stands one row higher.
      LocalRowShows{23, "Please Press Any Key To Continue"},
      LocalCell{.row = 6, .column = 20, .ch = 'B', .foreground = 1},
      LocalCell{.row = 14, .column = 19, .foreground = 6},  // the bottom edge's last cell
      LocalRowShows{9, "Brenvix Ver. 2.24 S/W"},
      LocalKeys{{" ", "q", "\r"}},
      VisitEnds{},
  };
  script::Run(h, steps);
}

TEST(Visit, ABackspaceEndsTheMarqueeButTheTitleWaitsForAnotherKey) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.Keys({"\b"});
  h.Start();
  ASSERT_NE(h.Caller().WaitFor("\x1b[14;18f"), std::string::npos);
  const std::size_t erased = h.Caller().WaitFor("\b \b");
  ASSERT_NE(erased, std::string::npos);
  h.Keys({" ", " ", "q", "\r"});
  ASSERT_TRUE(h.WaitForEnd());
  // Nothing of the marquee follows the erase: the title comes next.
  EXPECT_EQ(h.Caller().Received().substr(erased, 8), "\x1b[10;29f");
}

}  // namespace
}  // namespace brenvix::testing
