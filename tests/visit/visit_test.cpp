// Whole visits: what the caller receives, what the local screen shows, what is left on disk.
#include <gtest/gtest.h>

#include "caller_texts.h"
#include "visit_harness.h"
#include "visit_script.h"

namespace brenvix::testing {
namespace {

using namespace script;

// A program the launched batch files run: any file the launcher can find.
void InstallRecord(VisitHarness& h) {
  h.WriteFile("record", "");
  std::filesystem::permissions(h.Node() / "record", std::filesystem::perms::owner_all);
}

TEST(Visit, QuitAtTheMainMenuSaysGoodbyeCleansUpAndKeepsTheLine) {
  VisitHarness h(1, true, VisitHarness::Pauses::kOnTheClock);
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
      Port{PortState::kClosed},
  };
  script::Run(h, steps);
}

TEST(Visit, CategoryThenReturnThenQuit) {
  VisitHarness h;
  NodeFiles files;
  files.scr = "CATEGORY TWO SCREEN\r\n";
  h.WriteNode(DoorSys("COM1:", "38400", "60"), files);
  const Script steps = {
      LocalKeys{With(kPastTitle, {"2", "\r", "r", "\r", "Q", "\r"})},
      Start{},
      VisitEnds{},
      // The category screen arrives right after two splashes, without its line ends.
      CallerStreamHas{kSplash + kSplash + "CATEGORY TWO SCREEN\x1b[31;40m"},
      CallerStreamHas{kCategoryPrompt},
      CallerStreamCount{kMainPrompt, 2},  // shown again after R
      FileGone{"time.sav"},
  };
  script::Run(h, steps);
  EXPECT_EQ(h.PausedSeconds(), 1);  // the dedication's second, passed at once
}

TEST(Visit, InvalidMainChoicesShowTheMenuAgain) {
  VisitHarness h;
  NodeFiles files;
  files.bbsnumCfg = "4\r\n6\r\n";
  h.WriteNode(DoorSys("COM1:", "38400", "60"), files);
  const Script steps = {
      LocalKeys{With(kPastTitle, {"\r", "0", "\r", "5", "\r", "w", "o", "r", "d", "\r", "-", "1",
                                  "\r", "q", "\r"})},
      Start{},
      VisitEnds{},
      CallerStreamCount{kMainPrompt, 6},
      CallerStreamCount{kCategoryPrompt, 0},
  };
  script::Run(h, steps);
}

TEST(Visit, AFractionalChoiceLooksForItsOwnScreenFileAndEndsOnItsAbsence) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  const Script steps = {
      LocalKeys{With(kPastTitle, {"1", ".", "5", "\r"})},
      Start{},
      VisitEnds{0},
      LocalScreenShows{"File not found in CategoryMenu"},
      FileThere{"time.sav"},
      FileThere{"door.sys"},
      Port{PortState::kClosed},
      LineDtr{true},  // left as it was
  };
  script::Run(h, steps);
}

TEST(Visit, ALaunchedBatchFileGetsTheSpeedAndPortAndTheVisitResumes) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.WriteFile("2exe3.bat", "@ECHO OFF\r\nECHO %1 %2>args.txt\r\n");
  const Script steps = {
      LocalKeys{With(kPastTitle, {"2", "\r", "3", "\r", " ", " ", "q", "\r"})},
      Start{},
      VisitEnds{},
      FileHolds{"args.txt", "2400 1\r\n"},
      CallerStreamHas{kSplash +
                      "\x1b[10;28fCalling the system now,\x1b[35;40m"
                      "\x1b[12;33fPlease hold." +
                      kSplash},
      CallerStreamCount{kMainPrompt, 2},  // a new cycle after the return
  };
  script::Run(h, steps);
}

TEST(Visit, ALocalCallerIsLaunchedWithLocalAndZero) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM0:", "38400", "60"));
  InstallRecord(h);
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord %1 %2\r\n");
  const Script steps = {
      LocalKeys{With(kPastTitle, {"1", "\r", "1", "\r", " ", " ", "q", "\r"})},
      Start{},
      VisitEnds{},
      Launches{{{"record", {"local", "0"}}}},
      CallerStreamIs{""},  // no port is ever opened
      Port{PortState::kNoPort},
  };
  script::Run(h, steps);
}

TEST(Visit, ATypedChoiceReachesNoInterpreterParsing) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.WriteFile("2exe.bat", "@ECHO OFF\r\nECHO %1 %2 %3>wrong.txt\r\n");
  h.WriteFile("2exe3.bat", "@ECHO OFF\r\nECHO %1>wrong.txt\r\n");
  const Script steps = {
      LocalKeys{With(kPastTitle, {"2", "\r", " ", "3", "\r", " ", " ", "2", "\r", "3", "|", "x",
                                  "\r", " ", " ", "q", "\r"})},
      Start{},
      VisitEnds{},
      FileGone{"wrong.txt"},
      CallerStreamCount{"Please hold.", 2},  // both accepted, neither found
  };
  script::Run(h, steps);
}

TEST(Visit, AReturnReReadsEverythingAndChargesTheMinutes) {
  VisitHarness h;
  h.SetTime(10, 0);
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord\r\n");
  InstallRecord(h);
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
  const std::string warning = kSplash + kSplash +
                              "\x1b[12;20fHey, you're almost out of time for today!"
                              "\x1b[14;24fPlease Press Any Key To Continue";
  const std::string ending = "\x1b[2J\x1b[12;20fSupport shareware... it's good for you!\x1b[2J" +
                             kDedication + "\x1b[2J\x1b[12;30f Talk to ya later! ";
  const Script steps = {
      LocalKeys{{" "}},
      Start{},
      VisitEnds{},
      CallerStreamIs{warning + ending},
      FileGone{"time.sav"},
      FileGone{"door.sys"},
      LineDtr{true},
      // Locally the closing line blinks at the top left.
      LocalCell{.row = 1, .column = 2, .ch = 'T', .foreground = 13, .blink = true},
  };
  script::Run(h, steps);
}

TEST(Visit, SixMinutesLeftShowsTheTitle) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "6"));
  const Script steps = {
      LocalKeys{With(kPastTitle, {"q", "\r"})}, Start{}, VisitEnds{}, CallerStreamHas{kMainPrompt},
      CallerStreamLacks{"almost out of time"},
  };
  script::Run(h, steps);
}

TEST(Visit, MidnightDoesNotHandTheCallerADay) {
  VisitHarness h;
  h.SetTime(23, 50);
  h.WriteNode(DoorSys("COM1:", "2400", "30"));
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord\r\n");
  InstallRecord(h);
  h.onLaunch = [&](const LaunchRequest&) { h.SetTime(0, 30); };  // 40 minutes on; 30 granted
  const Script steps = {
      LocalKeys{With(kPastTitle, {"1", "\r", "1", "\r", " "})},
      Start{},
      VisitEnds{},
      CallerStreamHas{"almost out of time"},
  };
  script::Run(h, steps);
}

TEST(Visit, CarrierLostAtAMenuHangsUpAndLeavesTheFiles) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  const Script steps = {
      LocalKeys{kPastTitle},
      Start{},
      CallerReceives{kMainPrompt},
      DateBecomes{2026, 12, 23},  // the launched program or midnight moved it on
      CallerHangsUp{},
      VisitEnds{0},
      // With the carrier gone at most the first byte of each goodbye text goes
      // out: the one menu is followed by those bytes alone.
      CallerStreamCount{kMainPrompt, 1},
      CallerStreamEnds{kMainPrompt + "\x1b "},
      LocalRowShows{10, "They Dropped Carrier On You!", 26},
      LocalCell{.row = 10, .column = 26, .blink = true},
      ClockDate{"12-22-2026"},
      LineDtr{false},
      FileThere{"time.sav"},
      FileThere{"door.sys"},
      Port{PortState::kClosed},
  };
  script::Run(h, steps);
}

TEST(Visit, CarrierLostDuringTheDedicationKeepsWhatWasNotYetDeleted) {
  VisitHarness h(1, true, VisitHarness::Pauses::kOnTheClock);
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  const Script steps = {
      LocalKeys{With(kPastTitle, {"q", "\r"})},
      Start{},
      CallerReceives{kDedication},
      CallerHangsUp{},  // during the one-second pause
      VisitEnds{},
      FileGone{"door.sys"},   // deleted right after the pause
      FileThere{"time.sav"},  // the splash after it found the carrier gone
      LineDtr{false},
  };
  script::Run(h, steps);
}

TEST(Visit, CallerTypingIsEchoedOnBothSides) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  const Script steps = {
      LocalKeys{kPastTitle},
      Start{},
      CallerReceives{kMainPrompt},
      CallerTypes{"1"},
      CallerNext{"1"},
      CallerTypes{"\b"},
      CallerNext{"\b \b"},
      CallerTypes{"q"},
      // Locally the echo starts at row 24 after the status line's scroll, and keeps
      // the 1.
      LocalRowShows{24, "1q"},
      LocalRowShows{24, "1q ", 1},
      CallerNext{"q"},
      CallerTypes{"\r"},
      VisitEnds{},
  };
  script::Run(h, steps);
}

TEST(Visit, AKeyTextIsJudgedWhole) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  // CR LF together and a cursor key's sequence are no choice and not echoed; "1" with its CR in
  // one pass is printable, echoed and kept, and a later lone CR ends the choice "1\r", read as 1.
  const Script steps = {
      LocalKeys{With(kPastTitle, {"\r\n", "\x1b[A", "1\r", "\r", "q", "\r"})},
      Start{},
      CallerReceives{kMainPrompt},
      CallerNext{"1\r" + kSplash},
      VisitEnds{},
      CallerStreamHas{kCategoryPrompt + "q"},
  };
  script::Run(h, steps);
}

TEST(Visit, AChangeToTheMenuSizesCountsFromTheNextShowingOfTheMainMenu) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  const Script steps = {
      LocalKeys{kPastTitle},
      Start{},
      CallerReceives{kMainPrompt},
      InputWaits{},  // the menu has read bbsnum.cfg and waits for the choice
      NodeFileChanges{"bbsnum.cfg", "4\r\n6\r\n"},
      LocalKeys{{"4", "\r"}},
      CallerReceives{kMainPrompt},  // shown again, not scr4
      CallerStreamCount{kCategoryPrompt, 0},
      LocalKeys{{"4", "\r"}},
      CallerReceives{kCategoryPrompt},
      LocalKeys{{"q", "\r"}},
      VisitEnds{},
  };
  script::Run(h, steps);
}

struct PortCase {
  const char* name;
  std::string firstLine;
  std::string speed;
  int callerCom;
  PortState state;
  int16_t carrierWatch;
  std::optional<uint16_t> portBase;  // none where there is no port
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class DropFilePorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(DropFilePorts, ThePortTextChoosesPortAndCarrierWatch) {
  const PortCase& c = GetParam();
  VisitHarness h(c.callerCom);
  h.WriteNode(DoorSys(c.firstLine, c.speed, "60"));
  const Script steps = {
      LocalKeys{With(kPastTitle, {"q", "\r"})},
      Start{},
      VisitEnds{},
      Port{.state = c.state, .base = c.portBase, .carrierWatch = c.carrierWatch},
      FileGone{"time.sav"},  // every one of them reached the menu and quit
  };
  script::Run(h, steps);
}

INSTANTIATE_TEST_SUITE_P(
    Visit, DropFilePorts,
    ::testing::Values(PortCase{"Com0", "COM0:", "38400", 1, PortState::kNoPort, 0, {}},
                      PortCase{"Com2", "COM2:", "38400", 2, PortState::kClosed, 2, 0x2F8},
                      PortCase{"Com7", "COM7:", "38400", 1, PortState::kNoPort, 2, {}},
                      PortCase{"EmptyPort", "CO", "38400", 1, PortState::kNoPort, 0, {}},
                      PortCase{"LocalSpeedOnPort1", "COM1:", "local", 1, PortState::kClosed, 0,
                               0x3F8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Visit, ALocalCallerWithNoKeyboardEndsInsteadOfWaitingForever) {
  VisitHarness h(1, /*keyboard=*/false);
  h.WriteNode(DoorSys("COM0:", "38400", "60"));
  const Script steps = {
      Start{},
      VisitEnds{0},
      LocalScreenShows{"No caller's line and no local keyboard in MenuCycle"},
      FileThere{"time.sav"},
  };
  script::Run(h, steps);
}

TEST(Visit, ACallerOnTheLineNeedsNoKeyboard) {
  VisitHarness h(1, /*keyboard=*/false);
  h.WriteNode(DoorSys("COM1:", "38400", "60"));
  const Script steps = {
      Start{},
      // The marquee's last cell: the lap is under way.
      CallerReceives{"\x1b[14;18f"},
      CallerSends{" "},
      CallerReceives{"Please Press Any Key To Continue"},
      CallerTypes{" "},
      CallerReceives{kMainPrompt},
      CallerTypes{"q"},
      CallerNext{"q"},
      CallerTypes{"\r"},
      VisitEnds{},
      FileGone{"time.sav"},
  };
  script::Run(h, steps);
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
  const Script steps = {
      Start{},
      VisitEnds{},
      CallerStreamIs{""},
      DtrNeverChanged{},
      FileGone{"callinfo.bbs"},
      FileGone{"time.sav"},
  };
  script::Run(h, steps);
}

TEST(Visit, ADropNameWithADirectoryPartQuitsAndDeletesThatFileThere) {
  VisitHarness h;
  NodeFiles files;
  files.brenvixCfg = "bbs\r\nsub\\door.sys\r\nTest Node\r\nx\r\ny\r\n";
  h.WriteNode("", files);
  h.WriteFile("bbs/sub/door.sys", DoorSys("COM1:", "2400", "60"));
  h.WriteFile("sub/door.sys", "the node's own file of that name\r\n");
  const Script steps = {
      Start{},
      VisitEnds{},
      FileGone{"sub/door.sys"},
      FileThere{"bbs/sub/door.sys"},
      FileGone{"time.sav"},
      CallerStreamIs{""},
  };
  script::Run(h, steps);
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
  const Script steps = {
      Start{},
      VisitEnds{0},
      LocalScreenShows{c.errorLine},
      CallerStreamIs{""},
      FileThere{"time.sav"},
      FileThereOrGone(c.dropFileCopied, "door.sys"),
  };
  script::Run(h, steps);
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
  const Script steps = {
      LocalKeys{{"\b"}},
      Start{},
      CallerReceives{"\x1b[14;18f"},
      CallerReceives{"\b \b"},
      LocalKeys{{" ", " ", "q", "\r"}},
      // Nothing of the marquee follows the erase: the title comes next.
      CallerNext{"\x1b[10;29f"},
      VisitEnds{},
  };
  script::Run(h, steps);
}

}  // namespace
}  // namespace brenvix::testing
