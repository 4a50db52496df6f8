/*
 * Breaks a freshly laid out demo node in one way at a time and compares what CheckNode returns and
 * prints with the expected status and lines. The fixture lays out the node and deletes it around
 * each test, and Check() runs CheckNode and splits its output into lines. Most breakages are rows
 * of Case tables: one parameterised test applies the row's change to the node, then checks it.
 * Across the tables, status 1 means at least one error and status 0 means warnings or nothing. The
 * closing "problem(s)" line counts errors and warnings together.
 */
#include "sysop/node_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "node/demo_node.h"

namespace brenvix {
namespace {
namespace fs = std::filesystem;

// Ends the last line with CRLF too, so a file has as many lines as the vector has elements, and an
// empty vector gives an empty file.
std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// Replaces what the file held. Binary mode keeps CR, LF and 1A bytes as given, and the temporary
// stream closes at the end of the statement, so the bytes are on disk before the next step reads
// them. The directory must exist already.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The inverse of CrLfLines. getline drops the LF and substr drops one more byte without looking at
// it, so the file must have CRLF line ends: with LF alone, a real character would go from each
// line.
std::vector<std::string> ReadCrLfLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.substr(0, line.size() - 1));
  return lines;
}

// The demo node laid out afresh for each test, so that a test can break one thing in it.
class NodeCheck : public ::testing::Test {
 protected:
  void SetUp() override { node_ = LayOutDemoNode(); }
  // Deletes the whole tree, also after a failed assertion, so node_ must name a directory that
  // belongs to this test alone.
  void TearDown() override { fs::remove_all(node_); }

  struct Result {
    int status;
    std::vector<std::string> lines;
  };
  // Runs CheckNode with its remaining arguments at their defaults. The "format: " lines are
  // dropped so that the expected lists hold just the verdict and the problems, in the order they
  // were printed.
  Result Check() {
    std::ostringstream out;
    int status = CheckNode(node_, out);
    Result result{status, {}};
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
      // Which format the drop file is read as: checked by drop_formats_check_test.cpp.
      if (line.rfind("format: ", 0) == 0) continue;
      result.lines.push_back(line);
    }
    return result;
  }

  fs::path node_;
};

// The baseline for the tables below: with nothing broken the verdict is the one line left, so what
// a case adds to the output comes from its own change.
TEST_F(NodeCheck, DemoNodePasses) {
  Result result = Check();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines, std::vector<std::string>{"node OK"});
}

// The smallest menu the numbers allow: one category of one program.
TEST_F(NodeCheck, OneCategoryOfOneProgramPasses) {
  // Both counts may stand on one line with a comma between them: categories first, then programs
  // per category. The demo's other screens and batch files stay in the node and are not complained
  // of.
  WriteFile(node_ / "bbsnum.cfg", CrLfLines({"1,1"}));
  // A missing 1exe1.bat would show up below as a warning; stopping here tells a changed demo node
  // from a fault in the check.
  ASSERT_TRUE(fs::exists(node_ / "1exe1.bat"));
  Result result = Check();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines, std::vector<std::string>{"node OK"});
}

TEST_F(NodeCheck, TheDemoScreensAreDosFilesThatLeaveTheLowerRowsFree) {
  // Rows 21-24 belong to the banner, the prompt and the status line.
  for (const char* name : {"screen1.ans", "scr1.ans", "scr2.ans", "scr3.ans"}) {
    std::ifstream in(node_ / name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int lines = 0;
    // Steps from LF to LF and counts them. The at > 0 test keeps a file that starts with LF from
    // being read before its first byte.
    for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; ++at, ++lines) {
      ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << name << ": a LF without its CR";
    }
    // Also catches a screen that is missing or empty: it reads as no bytes, and the loops around
    // this line would pass without looking at anything.
    EXPECT_GE(lines, 10) << name;
    // Finds each escape sequence and skips its digits and semicolons, so that end is at the letter
    // that says what the sequence does. Colour changes and the like are passed over.
    for (std::size_t at = 0; (at = bytes.find("\x1b[", at)) != std::string::npos; ++at) {
      std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
      ASSERT_NE(end, std::string::npos) << name;
      if (bytes[end] == 'f' || bytes[end] == 'H') {
        // f and H both place the cursor, row first. stoi stops at the first non-digit, so "20;5H"
        // gives 20 and passes, while "21;1H" fails. A move without a row number would make stoi
        // throw, which fails the test as well.
        EXPECT_LE(std::stoi(bytes.substr(at + 2)), 20) << name << " places a row below 20";
      }
    }
  }
}

// One row of the tables below. lines is the complete output after Check()'s filtering, so an
// extra, missing or reordered message fails the case; what describes the row for whoever reads the
// table.
struct Case {
  const char* what;
  std::function<void(const fs::path& node)> breakIt;
  int status;
  std::vector<std::string> lines;
};

// Joins the fixture to the table rows, so each Case gets a node of its own and cannot see what
// another one broke.
class NodeProblem : public NodeCheck, public ::testing::WithParamInterface<Case> {};

// The change must come after SetUp has laid out the node and before Check() reads it. Both
// comparisons are EXPECTs, so a failing case shows its lines and its status.
TEST_P(NodeProblem, IsReportedOnItsOwnLine) {
  GetParam().breakIt(node_);
  Result result = Check();
  EXPECT_EQ(result.lines, GetParam().lines);
  EXPECT_EQ(result.status, GetParam().status);
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// number counts from 1, as the line numbers in the check's messages do: 19 changes lines[18]. The
// other lines are written back as they were.
void EditDoorSys(const fs::path& node, std::size_t number, const std::string& text) {
  std::vector<std::string> lines = ReadCrLfLines(node / "bbs" / "door.sys");
  // at() throws for 0 or for a line past the end, so a demo drop file that became too short fails
  // the test instead of being edited in the wrong place.
  lines.at(number - 1) = text;
  WriteFile(node / "bbs" / "door.sys", CrLfLines(lines));
}

// A local caller (the demo's COM0:) types at the sysop's console: a door run with --console
// none has none, and check says so; a caller on a line needs no console.
TEST_F(NodeCheck, ALocalCallerWithoutTheSysopsConsoleIsWarnedOf) {
  const std::string warning =
      "warning: drop file bbs/door.sys: the caller is local (port \"0\"): a visit sends the line "
      "nothing and reads keys from the sysop's console alone, and with --console none there is "
      "none; run brenvix on the sysop's terminal, or with --drop-port N for a caller on a line\n";
  struct Row {
    const char* portLine;
    const char* console;
    bool warned;
  };
  // The warning needs both halves, a local port and no console. The second row changes just the
  // console and the third just the port, and either change silences it.
  for (const Row& row :
       {Row{"COM0:", "none", true}, Row{"COM0:", "tty", false}, Row{"COM1:", "none", false}}) {
    SCOPED_TRACE(std::string(row.portLine) + " --console " + row.console);
    EditDoorSys(node_, 1, row.portLine);
    std::ostringstream out;
    // Calls CheckNode directly because Check() has no way to pass the console argument. The status
    // stays 0 in all three rows, since this is a warning and not an error.
    EXPECT_EQ(CheckNode(node_, out, 0, std::string(row.console) != "none"), 0) << out.str();
    EXPECT_EQ(out.str().find(warning) != std::string::npos, row.warned) << out.str();
  }
}

// Writes the five items a visit reads, one per line; the last two are fillers that bring the count
// up to five. The banner goes in unquoted, so a comma in it would split it into two items.
void Config(const fs::path& node, const std::string& dropDir, const std::string& dropName,
            const std::string& banner = "Demo") {
  WriteFile(node / "brenvix.cfg", CrLfLines({dropDir, dropName, banner, "x", "x"}));
}

// The common end of the missing batch file warnings. It is a std::string so that the literals in
// the tables can be joined to it with +.
const std::string kPleaseHold = ": the caller would get \"Please hold.\" and the menus again";

// Cases for brenvix.cfg and bbsnum.cfg. In the out-of-range case "9,0" becomes 3 categories of 6
// programs; the demo has entries 1 to 3 in each category, so entries 4 to 6 are missing three
// times over, and 9 warnings plus the 2 about the counts make 11. Tests are named by index because
// gtest allows no blanks in a name, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Configuration, NodeProblem,
    ::testing::Values(
        Case{"no brenvix.cfg",
             [](const fs::path& n) { fs::remove(n / "brenvix.cfg"); },
             1,
             {"error: brenvix.cfg: a visit ends with \"File not found\"", "1 problem(s)"}},
        Case{"four items",
             [](const fs::path& n) {
               WriteFile(n / "brenvix.cfg", CrLfLines({"bbs", "door.sys", "Demo", "x"}));
             },
             1,
             {"error: brenvix.cfg: 4 of its 5 items (a visit ends with \"Input past end of "
              "file\")",
              "1 problem(s)"}},
        Case{"a comma in the banner makes the rest of it the fourth item",
             [](const fs::path& n) {
               // Just four lines, but the comma splits the third: bbs, door.sys, Demo, Node and x
               // make five items.
               WriteFile(n / "brenvix.cfg", CrLfLines({"bbs", "door.sys", "Demo, Node", "x"}));
             },
             0,
             {"node OK"}},
        Case{"a 60-character banner still fits",
             [](const fs::path& n) { Config(n, "bbs", "door.sys", Repeat('b', 60)); },
             0,
             {"node OK"}},
        Case{"a 61-character banner",
             [](const fs::path& n) { Config(n, "bbs", "door.sys", Repeat('b', 61)); },
             1,
             {"error: brenvix.cfg: BannerText is 61 characters, over 60: its banner cannot be "
              "centred and a visit ends with \"Illegal function call\" on the title screen",
              "1 problem(s)"}},
        Case{"a blank in the drop file's directory",
             [](const fs::path& n) {
               fs::create_directories(n / "my bbs");
               // The drop file really is in the new directory, so the blank in the path is the one
               // thing left to report.
               fs::copy_file(n / "bbs" / "door.sys", n / "my bbs" / "door.sys");
               WriteFile(n / "brenvix.cfg", CrLfLines({"my bbs", "door.sys", "Demo", "x", "y"}));
             },
             1,
             {"error: brenvix.cfg: the drop file's path \"my bbs/door.sys\" holds a blank: the "
              "copy command reads only up to it, and a visit ends with \"File not found\"",
              "1 problem(s)"}},
        Case{"no bbsnum.cfg",
             [](const fs::path& n) { fs::remove(n / "bbsnum.cfg"); },
             1,
             {"error: bbsnum.cfg: a visit ends with \"File not found\"", "1 problem(s)"}},
        Case{"one number",
             [](const fs::path& n) { WriteFile(n / "bbsnum.cfg", "3\r\n"); },
             1,
             {"error: bbsnum.cfg: 1 of its 2 numbers (a visit ends with \"Input past end of "
              "file\")",
              "1 problem(s)"}},
        Case{"counts out of range are replaced",
             [](const fs::path& n) { WriteFile(n / "bbsnum.cfg", "9,0\r\n"); },
             0,
             {"warning: bbsnum.cfg: MenuCount 9 is outside 1 to 4: a visit uses 3",
              "warning: bbsnum.cfg: ProgramCount 0 is outside 1 to 8: a visit uses 6",
              "warning: no 1exe4.bat (nor a program 1exe4) for category 1, entry 4" + kPleaseHold,
              "warning: no 1exe5.bat (nor a program 1exe5) for category 1, entry 5" + kPleaseHold,
              "warning: no 1exe6.bat (nor a program 1exe6) for category 1, entry 6" + kPleaseHold,
              "warning: no 2exe4.bat (nor a program 2exe4) for category 2, entry 4" + kPleaseHold,
              "warning: no 2exe5.bat (nor a program 2exe5) for category 2, entry 5" + kPleaseHold,
              "warning: no 2exe6.bat (nor a program 2exe6) for category 2, entry 6" + kPleaseHold,
              "warning: no 3exe4.bat (nor a program 3exe4) for category 3, entry 4" + kPleaseHold,
              "warning: no 3exe5.bat (nor a program 3exe5) for category 3, entry 5" + kPleaseHold,
              "warning: no 3exe6.bat (nor a program 3exe6) for category 3, entry 6" + kPleaseHold,
              "11 problem(s)"}},
        Case{"a number too large for a whole number",
             [](const fs::path& n) { WriteFile(n / "bbsnum.cfg", "3\r\n40000%\r\n"); },
             1,
             {"error: bbsnum.cfg: 1 of its 2 numbers (a visit ends with \"Type mismatch\")",
              "1 problem(s)"}},
        Case{"fewer menus need fewer files",
             [](const fs::path& n) {
               // 2.5 has to be taken as 2: were it rounded up to 3, the scr3.ans removed next
               // would be reported.
               WriteFile(n / "bbsnum.cfg", "2.5\r\n2\r\n");
               fs::remove(n / "scr3.ans");
               // With two programs per category, entry 3 is not looked for, and its missing batch
               // file brings no warning.
               fs::remove(n / "1exe3.bat");
             },
             0,
             {"node OK"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Cases for the drop file's name, format, length and contents. Names match whatever their
// capitals, and a backslash in the configured directory is reported as a slash. A plain "COM0:"
// passes here, as the demo node shows; it is the text after the colon in the two door forms that
// brings the port 0 warning.
INSTANTIATE_TEST_SUITE_P(
    DropFile, NodeProblem,
    ::testing::Values(
        Case{"a name in capitals",
             [](const fs::path& n) { Config(n, "BBS", "DOOR.SYS"); },
             0,
             {"node OK"}},
        Case{"an unknown format",
             [](const fs::path& n) { Config(n, "bbs", "callinfo.bbs"); },
             1,
             {"error: brenvix.cfg: DropName \"callinfo.bbs\" is none of door.sys, sfdoors.dat, "
              "door32.sys, dorinfoN.def, chain.txt: a visit ends at once, as if the caller had "
              "quit",
              "1 problem(s)"}},
        Case{"no drop file",
             [](const fs::path& n) { fs::remove(n / "bbs" / "door.sys"); },
             1,
             {"error: drop file bbs/door.sys: a visit ends with \"File not found\" unless an "
              "old copy lies in the node",
              "1 problem(s)"}},
        Case{"no such directory",
             [](const fs::path& n) { Config(n, "bbs\\node1", "door.sys"); },
             1,
             {"error: drop file bbs/node1/door.sys: a visit ends with \"Path not found\" "
              "unless an old copy lies in the node",
              "1 problem(s)"}},
        Case{"18 lines",
             [](const fs::path& n) {
               std::vector<std::string> lines = ReadCrLfLines(n / "bbs" / "door.sys");
               // One line short of the 19 a visit reads, so this is the longest file that still
               // fails.
               lines.resize(18);
               WriteFile(n / "bbs" / "door.sys", CrLfLines(lines));
             },
             1,
             {"error: drop file bbs/door.sys: 18 of the 19 lines a visit reads (a visit ends "
              "with \"Input past end of file\")",
              "1 problem(s)"}},
        Case{"LF line ends",
             [](const fs::path& n) {
               std::string bytes;
               for (const std::string& line : ReadCrLfLines(n / "bbs" / "door.sys")) {
                 // ReadCrLfLines has already taken the CR off, so the text is the demo's own and
                 // the line ends are all that differ.
                 bytes += line + "\n";
               }
               WriteFile(n / "bbs" / "door.sys", bytes);
             },
             1,
             {"error: drop file bbs/door.sys: its lines end with LF alone, so a visit reads "
              "them as one line (a visit ends with \"Input past end of file\")",
              "1 problem(s)"}},
        Case{"a BBS's stdio door form",
             [](const fs::path& n) { EditDoorSys(n, 1, "COM0:STDIO"); },
             0,
             {"warning: drop file bbs/door.sys: line 1 \"COM0:STDIO\" names port 0: a visit "
              "would treat that caller as local and watch no carrier; run brenvix with "
              "--drop-port 1 (the COM port its line is on)",
              "1 problem(s)"}},
        Case{"a BBS's socket door form",
             [](const fs::path& n) { EditDoorSys(n, 1, "COM0:SOCKET1234"); },
             0,
             {"warning: drop file bbs/door.sys: line 1 \"COM0:SOCKET1234\" names port 0: a "
              "visit would treat that caller as local and watch no carrier; run brenvix with "
              "--drop-port 1 (the COM port its line is on)",
              "1 problem(s)"}},
        Case{"a port the driver has not",
             [](const fs::path& n) { EditDoorSys(n, 1, "COM7:"); },
             0,
             {"warning: drop file bbs/door.sys: port text \"7\" is no port 1 to 4: a visit "
              "opens no port and the caller sees nothing",
              "1 problem(s)"}},
        Case{"too few minutes",
             [](const fs::path& n) { EditDoorSys(n, 19, "5"); },
             0,
             {"warning: drop file bbs/door.sys: minutes line \"5\" grants 5 or fewer: a visit "
              "goes straight to the low-time warning",
              "1 problem(s)"}},
        Case{"a status line of exactly 78 fits",
             // The date, three " ** ", name, location and " 60": 10 + 12 + 41 + 12 + 3.
             [](const fs::path& n) {
               EditDoorSys(n, 10, Repeat('n', 41));
               EditDoorSys(n, 11, Repeat('d', 12));
             },
             0,
             {"node OK"}},
        Case{"a status line of 79",
             [](const fs::path& n) {
               EditDoorSys(n, 10, Repeat('n', 41));
               // One letter more than in the case above: 10 + 12 + 41 + 13 + 3 = 79, the first
               // length that is refused.
               EditDoorSys(n, 11, Repeat('d', 13));
             },
             1,
             {"error: drop file bbs/door.sys: the status line would be 79 characters, over 78 "
              "(a visit ends with \"Illegal function call\" at the main menu); cut the caller's "
              "name (line 10) or location (line 11)",
              "1 problem(s)"}},
        Case{"an sfdoors.dat",
             [](const fs::path& n) {
               std::vector<std::string> lines(33, "x");
               lines[1] = "Demo Caller";
               lines[4] = "38400";
               lines[5] = "1";
               lines[6] = "60";
               lines[31] = "Springfield, USA";
               // Written in capitals but configured in small letters, so this case also covers
               // finding the file by either spelling. The demo's door.sys stays beside it;
               // DropName decides which one is read.
               WriteFile(n / "bbs" / "SFDOORS.DAT", CrLfLines(lines));
               Config(n, "bbs", "sfdoors.dat");
             },
             0,
             {"node OK"}},
        Case{"an sfdoors.dat of 32 lines",
             [](const fs::path& n) {
               WriteFile(n / "bbs" / "sfdoors.dat", CrLfLines(std::vector<std::string>(32, "1")));
               Config(n, "bbs", "sfdoors.dat");
             },
             1,
             {"error: drop file bbs/sfdoors.dat: 32 of the 33 lines a visit reads (a visit "
              "ends with \"Input past end of file\")",
              "1 problem(s)"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Cases for screens and batch files. A missing screen is an error because it ends the visit, while
// a missing batch file is a warning and leaves the status at 0, since the caller gets the menus
// again.
INSTANTIATE_TEST_SUITE_P(
    MenusAndPrograms, NodeProblem,
    ::testing::Values(
        Case{"no main screen",
             [](const fs::path& n) { fs::remove(n / "screen1.ans"); },
             1,
             {"error: screen1.ans: a visit ends with \"File not found\"", "1 problem(s)"}},
        Case{"no screen for the last category",
             [](const fs::path& n) { fs::remove(n / "scr3.ans"); },
             1,
             {"error: scr3.ans: a visit ends with \"File not found\"", "1 problem(s)"}},
        Case{"screen names in capitals",
             [](const fs::path& n) { fs::rename(n / "scr2.ans", n / "SCR2.ANS"); },
             0,
             {"node OK"}},
        Case{"lines joined over 32767 bytes",
             [](const fs::path& n) {
               // 420 lines of 79 bytes join to 33180, over the limit of 32767. The limit falls
               // between 414 lines (32706) and 415 (32785).
               WriteFile(n / "scr2.ans", CrLfLines(std::vector<std::string>(420, Repeat('a', 79))));
             },
             1,
             {"error: scr2.ans: its lines joined are over 32767 bytes (a visit ends with "
              "\"Illegal function call\")",
              "1 problem(s)"}},
        Case{"the line ends do not count, nor what follows a 1A",
             [](const fs::path& n) {
               // 414 lines of 79 bytes: 32706 bytes joined, 33534 on disk.
               WriteFile(n / "scr2.ans", CrLfLines(std::vector<std::string>(414, Repeat('a', 79))) +
                                             "\x1a" + Repeat('z', 40000));
             },
             0,
             {"node OK"}},
        Case{"no batch file",
             [](const fs::path& n) { fs::remove(n / "2exe3.bat"); },
             0,
             {"warning: no 2exe3.bat (nor a program 2exe3) for category 2, entry 3" + kPleaseHold,
              "1 problem(s)"}},
        Case{"a batch file in capitals",
             [](const fs::path& n) { fs::rename(n / "2exe3.bat", n / "2EXE3.BAT"); },
             0,
             {"node OK"}},
        Case{"a program in place of the batch file",
             [](const fs::path& n) {
               fs::remove(n / "2exe3.bat");
               // The copy has no extension and keeps the permissions of the demo's guess program,
               // so it can stand in for the batch file.
               fs::copy_file(n / "guess", n / "2exe3");
             },
             0,
             {"node OK"}},
        Case{"a batch file starting a program the node lacks",
             [](const fs::path& n) {
               WriteFile(n / "1exe2.bat", CrLfLines({"@ECHO OFF", "REM ok", "Dir", "tetris %1",
                                                     "cls", "true", "3exe1", "GUESS %1 %2"}));
             },
             0,
             {"warning: 1exe2.bat line 4: no program \"tetris\" in the node or on the PATH to "
              "run",
              "1 problem(s)"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Needs no fixture, as there is no node to lay out. The raw output is compared whole, so this also
// shows that the check stops before it prints a "format: " line.
TEST(NodeCheckPlain, ADirectoryThatIsNotThere) {
  std::ostringstream out;
  EXPECT_EQ(CheckNode("/nonexistent/brenvix-node", out), 1);
  EXPECT_EQ(out.str(), "error: /nonexistent/brenvix-node is no directory\n1 problem(s)\n");
}

}  // namespace
}  // namespace brenvix
