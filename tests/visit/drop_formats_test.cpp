// Every drop-file format a BBS writes, read through a whole visit from real files in the node:
// the status line, the minutes, what a launched program gets, whether the caller is local and
// which port is opened; and how each format's short or missing file ends the visit.
#include <gtest/gtest.h>

#include "caller_texts.h"
#include "term/remote.h"
#include "tests/support/numbered_lines.h"
#include "visit_harness.h"

namespace brenvix::testing {
namespace {

// Lines are counted from 1. The count sets the length of the file, which lets a case cut it off
// just before the last line that is needed.
std::string Lines(int count, const std::vector<std::pair<int, std::string>>& set) {
  return NumberedLines(count, set);
}

// 33 lines are enough for a visit and 32 are too few, although the last line filled in here is 32.
std::string SfDoors(const std::string& port, const std::string& speed, int lines = 33) {
  return Lines(lines, {{2, "Ann Smith"}, {5, speed}, {6, port}, {7, "45"}, {32, "Tulsa, OK"}});
}
std::string Door32(const std::string& commType, const std::string& handle, const std::string& speed,
                   int lines = 11) {
  return Lines(lines, {{1, commType},
                       {2, handle},
                       {3, speed},
                       {4, "Test BBS"},
                       {6, "Ann Smith"},
                       {7, "annie"},
                       {9, "45"}});
}
std::string DorInfo(const std::string& com, const std::string& baud, int lines = 13) {
  return Lines(lines, {{1, "Test BBS"},
                       {4, com},
                       {5, baud},
                       {7, "Ann"},
                       {8, "Smith"},
                       {9, "Tulsa, OK"},
                       {12, "45"},
                       {13, "-1"}});
}
// Seconds as WWIV writes them ("%10.2f"): 2759 s are 45 whole minutes.
std::string Chain(const std::string& remote, const std::string& speed, const std::string& port,
                  int lines = 32) {
  return Lines(lines, {{2, "annie"},
                       {3, "Ann Smith"},
                       {15, remote},
                       {16, "   2759.00"},
                       {20, speed},
                       {21, port},
                       {31, "38400"}});
}

// The first line names the directory in which the tests place the drop file, the second the file
// itself.
std::string Config(const std::string& dropName) {
  return "bbs\r\n" + dropName + "\r\nTest Node\r\nx\r\ny\r\n";
}

// The row is kept as it was when the text was seen: the visit goes on meanwhile, and a later
// read may find the next screen there.
bool ScreenShows(VisitHarness& h, const std::string& text, std::string* rowShown = nullptr) {
  for (int row = 1; row <= 25; ++row) {
    const std::string shown = h.ScreenRow(row);
    if (shown.find(text) != std::string::npos) {
      if (rowShown) *rowShown = shown;
      return true;
    }
  }
  return false;
}

bool WaitForScreen(VisitHarness& h, const std::string& text, std::string* rowShown = nullptr) {
  // 2000 tries with 5 ms of sleep give the visit at least ten seconds to show the text before the
  // wait gives up.
  for (int tries = 0; tries < 2000; ++tries) {
    if (ScreenShows(h, text, rowShown)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The date is the one the test sets on the harness. The minutes keep the blank that stands for
// their sign, which makes two blanks before 45.
constexpr const char* kWithDetail = "01-15-2024 ** Ann Smith ** Tulsa, OK **  45";
// With an empty location the separators on both sides of it meet, leaving two blanks between the
// asterisks.
constexpr const char* kNoDetail = "01-15-2024 ** Ann Smith **  **  45";

struct FormatCase {
  const char* name;
  std::string dropName;  // brenvix.cfg item 2, and the file's name in the BBS's directory
  std::string bytes;
  int callerCom;  // where the scripted caller is plugged in
  std::string statusLine;
  // What the batch file passes on as %1 and %2: speed and port number for a remote caller, the
  // kLocal pair for a local one.
  std::vector<std::string> launchArguments;
  uint16_t portBase;  // 0: a local caller, no port opened
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class DropFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DropFormats, AWholeVisitShowsTheCallerAndLaunchesWithTheLine) {
  const FormatCase& c = GetParam();
  VisitHarness h(c.callerCom);
  h.SetDate(2024, 1, 15);
  NodeFiles files;
  files.brenvixCfg = Config(c.dropName);
  // The drop file is not handed over here; it is written into the BBS's directory below, from
  // where the visit must fetch it itself.
  h.WriteNode("", files);
  h.WriteFile("bbs/" + c.dropName, c.bytes);
  h.WriteFile("record", "");
  // The batch file calls record as a program, so the file must be executable.
  std::filesystem::permissions(h.Node() / "record", std::filesystem::perms::owner_all);
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord %1 %2\r\n");
  // Into a program and back: the second cycle reads the drop file again.
  h.Keys(With(kPastTitle, {"1", "\r", "1", "\r", " ", " "}));
  h.Start();
  // Holds the row as it was at the moment of the match. The column check needs that copy, and adds
  // 1 because find counts from 0 and screen columns from 1.
  std::string shown;
  ASSERT_TRUE(WaitForScreen(h, c.statusLine, &shown)) << c.statusLine;
  // Centred as any text: a location the format lacks leaves the name alone in the middle.
  EXPECT_EQ(static_cast<int>(shown.find(c.statusLine)) + 1,
            RoundToWhole(CentreColumn(c.statusLine)))
      << "[" << shown << "]";
  // The keys that quit are held back until the status line has been seen, so the visit cannot end
  // before the screen was read.
  h.Keys({"q", "\r"});
  ASSERT_TRUE(h.WaitForEnd());

  const auto launches = h.Launches();
  // This has to be fatal, because the next line reads the first launch.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].arguments, c.launchArguments);
  // For a local caller the scripted caller is still plugged in, so an empty Received shows that
  // nothing went out to a port.
  if (c.portBase == 0) {
    EXPECT_EQ(h.Com().portState, PortState::kNoPort);
    EXPECT_EQ(h.Com().carrierWatch, 0);
    EXPECT_EQ(h.Caller().Received(), "");
  } else {
    EXPECT_EQ(h.Com().portBase, c.portBase);
    EXPECT_EQ(h.Com().carrierWatch, 2);
    EXPECT_NE(h.Caller().Received().find(kMainPrompt), std::string::npos);
  }
  EXPECT_FALSE(h.Exists("time.sav"));             // quit, not ended on an error
  // The BBS may write the name in capitals, such as DOOR.SYS, while the copy in the node is looked
  // up in small letters.
  EXPECT_FALSE(h.Exists(LowerCase(c.dropName)));  // the copy is deleted by name
  EXPECT_TRUE(h.Exists("bbs/" + c.dropName));     // the BBS's own file stays
  EXPECT_FALSE(h.Exists("com.cfg") || h.Exists("coopy.bat"));
}

// A local caller's speed is not passed on: DoorSysLocal has 38400 in its file and still launches
// with this pair.
const std::vector<std::string> kLocal{"local", "0"};

INSTANTIATE_TEST_SUITE_P(
    Visit, DropFormats,
    ::testing::Values(
        FormatCase{"DoorSysLocal", "door.sys", DoorSys("COM0:", "38400", "45"), 1, kWithDetail,
                   kLocal, 0},
        FormatCase{"DoorSysSerial",
                   "door.sys",
                   DoorSys("COM2:", "19200", "45"),
                   2,
                   kWithDetail,
                   {"19200", "2"},
                   0x2F8},
        FormatCase{"DoorSysTelnet",
                   "DOOR.SYS",
                   DoorSys("COM1:", "38400", "45"),
                   1,
                   kWithDetail,
                   {"38400", "1"},
                   0x3F8},
        FormatCase{"SfDoorsLocal", "sfdoors.dat", SfDoors("0", "38400"), 1, kWithDetail, kLocal, 0},
        FormatCase{"SfDoorsSerial",
                   "sfdoors.dat",
                   SfDoors("2", "19200"),
                   2,
                   kWithDetail,
                   {"19200", "2"},
                   0x2F8},
        FormatCase{"SfDoorsTelnet",
                   "SFDOORS.DAT",
                   SfDoors("1", "38400"),
                   1,
                   kWithDetail,
                   {"38400", "1"},
                   0x3F8},
        FormatCase{"Door32Local", "door32.sys", Door32("0", "0", "38400"), 1, kNoDetail, kLocal, 0},
        FormatCase{"Door32Serial",
                   "door32.sys",
                   Door32("1", "2", "19200"),
                   2,
                   kNoDetail,
                   {"19200", "2"},
                   0x2F8},
        // The handle of a telnet caller is a socket; the host plugs it into COM1.
        FormatCase{"Door32Telnet",
                   "DOOR32.SYS",
                   Door32("2", "7", "38400"),
                   1,
                   kNoDetail,
                   {"38400", "1"},
                   0x3F8},
        FormatCase{"DorInfoLocal", "dorinfo1.def", DorInfo("COM0", "0 BAUD,N,8,1"), 1, kWithDetail,
                   kLocal, 0},
        FormatCase{"DorInfoSerialOnNode3",
                   "DORINFO3.DEF",
                   DorInfo("COM2", "19200 BAUD,N,8,1"),
                   2,
                   kWithDetail,
                   {"19200", "2"},
                   0x2F8},
        FormatCase{"DorInfoTelnetWithoutFossilLine",
                   "dorinfo1.def",
                   DorInfo("COM1", "38400 BAUD,N,8,1", 12),
                   1,
                   kWithDetail,
                   {"38400", "1"},
                   0x3F8},
        FormatCase{"ChainLocal", "chain.txt", Chain("0", "KB", "1"), 1, kNoDetail, kLocal, 0},
        FormatCase{"ChainSerial",
                   "chain.txt",
                   Chain("1", "19200", "2"),
                   2,
                   kNoDetail,
                   {"19200", "2"},
                   0x2F8},
        FormatCase{"ChainTelnet",
                   "CHAIN.TXT",
                   Chain("1", "38400", "1", 31),
                   1,
                   kNoDetail,
                   {"38400", "1"},
                   0x3F8}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
  const char* name;
  std::string dropName;
  std::string bytes;  // empty: the BBS wrote no file
  const char* errorLine;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenDropFiles : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenDropFiles, EndTheVisitWithTheFileErrorAndSendTheCallerNothing) {
  const BrokenCase& c = GetParam();
  VisitHarness h;
  NodeFiles files;
  files.brenvixCfg = Config(c.dropName);
  h.WriteNode("", files);
  // Empty bytes leave the BBS's directory without the file, which must give a different error from
  // a file that is too short.
  if (!c.bytes.empty()) h.WriteFile("bbs/" + c.dropName, c.bytes);
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  // A file error is shown on the screen but does not change the exit status.
  EXPECT_EQ(h.ExitStatus(), 0);
  // The visit is over by now, so one look at the screen is enough.
  EXPECT_TRUE(ScreenShows(h, c.errorLine)) << c.errorLine;
  EXPECT_EQ(h.Caller().Received(), "");
  EXPECT_EQ(h.Com().portState, PortState::kNoPort);
  // An end on an error leaves time.sav behind, while quitting does not; this tells the two endings
  // apart.
  EXPECT_TRUE(h.Exists("time.sav"));
  // When the BBS did write a file, its copy is still in the node, because the visit ended before
  // deleting it.
  EXPECT_EQ(h.Exists(LowerCase(c.dropName)), !c.bytes.empty());
}

// The error line ends with the name of the step that failed, so these texts also show that the
// error arose while the drop file was being read.
constexpr const char* kShort = "Input past end of file in ImportDropFile";
constexpr const char* kMissing = "File not found in ImportDropFile";

INSTANTIATE_TEST_SUITE_P(
    Visit, BrokenDropFiles,
    ::testing::Values(
        BrokenCase{"ShortSfDoors", "sfdoors.dat", SfDoors("1", "2400", 32), kShort},
        BrokenCase{"MissingSfDoors", "sfdoors.dat", "", kMissing},
        BrokenCase{"ShortDoor32", "door32.sys", Door32("2", "7", "2400", 10), kShort},
        BrokenCase{"MissingDoor32", "door32.sys", "", kMissing},
        BrokenCase{"LfOnlyDoor32", "door32.sys", "2\n7\n2400\nA\n1\nB\nC\n1\n45\n1\n1\n", kShort},
        BrokenCase{"ShortDorInfo", "dorinfo2.def", DorInfo("COM1", "2400 BAUD,N,8,1", 11), kShort},
        BrokenCase{"MissingDorInfo", "dorinfo2.def", "", kMissing},
        BrokenCase{"ShortChain", "chain.txt", Chain("1", "2400", "1", 30), kShort},
        BrokenCase{"MissingChain", "chain.txt", "", kMissing},
        BrokenCase{"ChainSecondsNoNumber", "chain.txt",
                   Lines(31, {{15, "1"}, {16, "1e999"}, {21, "1"}}), "Overflow in ImportDropFile"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Visit, DorInfoNeedsANodeDigitAndNothingElse) {
  // The names have no digit, two digits, and a letter in place of the digit.
  for (const char* name : {"dorinfo.def", "dorinfo12.def", "dorinfox.def"}) {
    VisitHarness h;
    NodeFiles files;
    files.brenvixCfg = Config(name);
    h.WriteNode("", files);
    h.WriteFile(std::string("bbs/") + name, DorInfo("COM1", "2400 BAUD,N,8,1"));
    h.Start();
    ASSERT_TRUE(h.WaitForEnd());
    EXPECT_EQ(h.Caller().Received(), "") << name;  // an unknown name quits before any port
    // Without time.sav this counts as a plain quit, not as an end on an error.
    EXPECT_FALSE(h.Exists("time.sav")) << name;
  }
}

TEST(Visit, AnUnknownDoor32CommTypeOpensNoPortAndIsNoLocalCaller) {
  VisitHarness h;
  NodeFiles files;
  files.brenvixCfg = Config("door32.sys");
  h.WriteNode("", files);
  // Type 3 is neither the local 0, the serial 1 nor the telnet 2 of the other cases. The handle 1
  // must not be taken for a port.
  h.WriteFile("bbs/door32.sys", Door32("3", "1", "2400"));
  h.WriteFile("record", "");
  std::filesystem::permissions(h.Node() / "record", std::filesystem::perms::owner_all);
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord %1 %2\r\n");
  h.Keys(With(kPastTitle, {"1", "\r", "1", "\r", " ", " ", "q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  ASSERT_EQ(h.Launches().size(), 1u);
  // The speed is still passed on, which shows that the caller is not treated as local: the kLocal
  // pair would stand here otherwise.
  EXPECT_EQ(h.Launches()[0].arguments, (std::vector<std::string>{"2400", ""}));  // no port text
  EXPECT_EQ(h.Com().portState, PortState::kNoPort);
  EXPECT_EQ(h.Com().carrierWatch, 0);
}

// A BBS that runs the door on stdio writes port 0; --drop-port makes that caller remote.
struct DropPortCase {
  const char* name;
  std::string dropName;
  std::string bytes;
  int dropPort;
  std::vector<std::string> launchArguments;
  uint16_t portBase;
};

void PrintTo(const DropPortCase& c, std::ostream* os) { *os << c.name; }

class DropPort : public ::testing::TestWithParam<DropPortCase> {};

TEST_P(DropPort, TakesTheDropFilesPortAsTheOneGiven) {
  const DropPortCase& c = GetParam();
  // The scripted caller is plugged into the port given by the setting, not into the one named in
  // the drop file.
  VisitHarness h(c.dropPort);
  // The setting has to be in place before Start, since the visit reads the drop file after that.
  h.settings.dropPort = c.dropPort;
  NodeFiles files;
  files.brenvixCfg = Config(c.dropName);
  h.WriteNode("", files);
  h.WriteFile("bbs/" + c.dropName, c.bytes);
  h.WriteFile("record", "");
  std::filesystem::permissions(h.Node() / "record", std::filesystem::perms::owner_all);
  h.WriteFile("1exe1.bat", "@ECHO OFF\r\nrecord %1 %2\r\n");
  h.Keys(With(kPastTitle, {"1", "\r", "1", "\r", " ", " ", "q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  ASSERT_EQ(h.Launches().size(), 1u);
  EXPECT_EQ(h.Launches()[0].arguments, c.launchArguments);
  // The opened port must follow the setting as well: 1 gives 0x3F8 and 2 gives 0x2F8.
  EXPECT_EQ(h.Com().portBase, c.portBase);
  EXPECT_EQ(h.Com().carrierWatch, 2);
  EXPECT_NE(h.Caller().Received().find(kMainPrompt), std::string::npos);
}

// The first three files describe a caller without a port, and the setting alone makes that caller
// remote. DoorSysOtherPort shows that it also wins over a real port: the file says COM3, but the
// launch gets 2 and 0x2F8 is opened. The speed still comes from the file, even when it is the text
// KB and no number.
INSTANTIATE_TEST_SUITE_P(
    Visit, DropPort,
    ::testing::Values(
        DropPortCase{"DoorSysStdio",
                     "door.sys",
                     DoorSys("COM0:STDIO", "38400", "45"),
                     1,
                     {"38400", "1"},
                     0x3F8},
        DropPortCase{
            "Door32Local", "door32.sys", Door32("0", "0", "57600"), 1, {"57600", "1"}, 0x3F8},
        DropPortCase{
            "ChainAtTheConsole", "chain.txt", Chain("0", "KB", "0"), 2, {"KB", "2"}, 0x2F8},
        DropPortCase{"DoorSysOtherPort",
                     "door.sys",
                     DoorSys("COM3:", "9600", "45"),
                     2,
                     {"9600", "2"},
                     0x2F8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvix::testing
