// `brenvix check` on every drop-file format: which format it reads the file as, and what it says
// of a short file, LF-only lines, a bad comm type, a port the driver cannot open, and a BBS that
// writes port 0 for a door it runs on stdio (--drop-port).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "node/demo_node.h"
#include "sysop/node_check.h"
#include "tests/support/numbered_lines.h"

namespace brenvix {
namespace {
namespace fs = std::filesystem;

std::string Lines(int count, const std::vector<std::pair<int, std::string>>& set,
                  const std::string& end = "\r\n") {
  return testing::NumberedLines(count, set, end);
}

std::string Door32(const std::string& commType, const std::string& handle, int count = 11,
                   const std::string& end = "\r\n") {
  return Lines(count, {{1, commType}, {2, handle}, {3, "38400"}, {6, "Ann Smith"}, {9, "45"}}, end);
}
std::string DorInfo(const std::string& com, int count = 13) {
  return Lines(count, {{4, com}, {5, "38400 BAUD,N,8,1"}, {7, "Ann"}, {8, "Smith"}, {12, "45"}});
}
std::string Chain(const std::string& remote, const std::string& port, const std::string& seconds,
                  int count = 32) {
  return Lines(count, {{3, "Ann Smith"}, {15, remote}, {16, seconds}, {20, "38400"}, {21, port}});
}

// One run of the check: the drop file to write, the --drop-port value (0 for none), and the
// expected result. In the cases below status is 1 when an error is reported and 0 when there are
// only warnings or none, so a "1 problem(s)" line alone does not tell the status.
struct CheckCase {
  const char* name;
  std::string dropName;
  std::string bytes;
  int dropPort;
  int status;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckCase; without it a failing case would be shown as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Every test gets a demo node of its own, which it may overwrite freely. The fixture also serves a
// plain TEST_F, which has no parameter and must not call GetParam().
class DropFormatCheck : public ::testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override { node_ = LayOutDemoNode(); }
  void TearDown() override { fs::remove_all(node_); }
  fs::path node_;
};

TEST_P(DropFormatCheck, SaysHowItReadsTheFileAndWhatIsWrong) {
  const CheckCase& c = GetParam();
  // Each stream is a temporary that closes at the end of its statement, so both files are fully
  // written before CheckNode reads them. Binary mode keeps the line ends exactly as the case gives
  // them.
  std::ofstream(node_ / "brenvix.cfg", std::ios::binary) << "bbs\r\n"
                                                         << c.dropName << "\r\nDemo\r\nx\r\nx\r\n";
  // Written under the same spelling as in brenvix.cfg; a differing case is tested separately
  // below.
  std::ofstream(node_ / "bbs" / c.dropName, std::ios::binary) << c.bytes;
  std::ostringstream out;
  const int status = CheckNode(node_, out, c.dropPort);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The whole output is compared, in order, so an unexpected extra message fails the case as
  // surely as a missing one.
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(status, c.status);
}

// The end of the warning for a local caller. Door32LocalWithDropPort follows this advice on the
// same file and gets "node OK".
const std::string kStdioAdvice = "run brenvix with --drop-port 1 (the COM port its line is on)";

// The drop file named as it lies on disk, whatever case brenvix.cfg gives its name in.
TEST_F(DropFormatCheck, NamesTheFileAsItIsSpelledOnDisk) {
  std::ofstream(node_ / "brenvix.cfg", std::ios::binary) << "bbs\r\ndoor.sys\r\nDemo\r\nx\r\nx\r\n";
  // A rename rather than a copy, so that DOOR.SYS is the only spelling left while brenvix.cfg
  // still says door.sys.
  fs::rename(node_ / "bbs" / "door.sys", node_ / "bbs" / "DOOR.SYS");
  std::ostringstream out;
  CheckNode(node_, out);
  // rfind from position 0 can match only at the very start, so this is a prefix test: the format
  // line must come first, and whatever follows it is left open.
  EXPECT_EQ(out.str().rfind("format: drop file bbs/DOOR.SYS read as DOOR.SYS, 19 lines\n", 0), 0u)
      << out.str();
}

// The name of each case becomes part of its test name, so it must be unique and made of letters,
// digits and underscores only. Several cases differ from a neighbour in one input, which pins the
// message to that input: Door32Local and Door32LocalWithDropPort differ only in the drop port,
// Door32Telnet and Door32Short only in the line count. A changed wording in the check has to be
// changed here too, since the texts are compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Check, DropFormatCheck,
    ::testing::Values(
        CheckCase{"Door32Telnet",
                  "door32.sys",
                  Door32("2", "5"),
                  0,
                  0,
                  {"format: drop file bbs/door32.sys read as DOOR32.SYS, 11 lines", "node OK"}},
        CheckCase{"Door32Serial",
                  "DOOR32.SYS",
                  Door32("1", "2"),
                  0,
                  0,
                  {"format: drop file bbs/DOOR32.SYS read as DOOR32.SYS, 11 lines", "node OK"}},
        CheckCase{"Door32SerialOnAPortItCannotOpen",
                  "door32.sys",
                  Door32("1", "5"),
                  0,
                  0,
                  {"format: drop file bbs/door32.sys read as DOOR32.SYS, 11 lines",
                   "warning: drop file bbs/door32.sys: port text \"5\" is no port 1 to 4: a "
                   "visit opens no port and the caller sees nothing",
                   "1 problem(s)"}},
        CheckCase{"Door32Local",
                  "door32.sys",
                  Door32("0", "0"),
                  0,
                  0,
                  {"format: drop file bbs/door32.sys read as DOOR32.SYS, 11 lines",
                   "warning: drop file bbs/door32.sys: comm type 0 on line 1 is a local "
                   "caller: a visit sends the line nothing; if the BBS runs this door on stdio "
                   "or a socket, " +
                       kStdioAdvice,
                   "1 problem(s)"}},
        CheckCase{"Door32LocalWithDropPort",
                  "door32.sys",
                  Door32("0", "0"),
                  1,
                  0,
                  {"format: drop file bbs/door32.sys read as DOOR32.SYS, 11 lines, its port "
                   "taken as COM1",
                   "node OK"}},
        CheckCase{"Door32BadCommType",
                  "door32.sys",
                  Door32("telnet", "5"),
                  0,
                  1,
                  {"format: drop file bbs/door32.sys read as DOOR32.SYS, 11 lines",
                   "error: drop file bbs/door32.sys: comm type \"telnet\" on line 1 is none of "
                   "0, 1 and 2: a visit opens no port and the caller sees nothing (a door32: "
                   "line refuses the file)",
                   "1 problem(s)"}},
        CheckCase{"Door32Short",
                  "door32.sys",
                  Door32("2", "5", 10),
                  0,
                  1,
                  {"format: drop file bbs/door32.sys read as DOOR32.SYS, 11 lines",
                   "error: drop file bbs/door32.sys: 10 of the 11 lines a visit reads (a visit "
                   "ends with \"Input past end of file\")",
                   "1 problem(s)"}},
        CheckCase{"Door32LfOnly",
                  "door32.sys",
                  Door32("2", "5", 11, "\n"),
                  0,
                  1,
                  {"format: drop file bbs/door32.sys named as DOOR32.SYS, but no visit can read it",
                   "error: drop file bbs/door32.sys: its lines end with LF alone, so a visit "
                   "reads them as one line (a visit ends with \"Input past end of file\")",
                   "1 problem(s)"}},
        CheckCase{"DorInfoOnNode2",
                  "DORINFO2.DEF",
                  DorInfo("COM2"),
                  0,
                  0,
                  {"format: drop file bbs/DORINFO2.DEF read as DORINFO1.DEF, 12 lines", "node OK"}},
        CheckCase{"DorInfoShort",
                  "dorinfo1.def",
                  DorInfo("COM1", 11),
                  0,
                  1,
                  {"format: drop file bbs/dorinfo1.def read as DORINFO1.DEF, 12 lines",
                   "error: drop file bbs/dorinfo1.def: 11 of the 12 lines a visit reads (a "
                   "visit ends with \"Input past end of file\")",
                   "1 problem(s)"}},
        CheckCase{"ChainRemote",
                  "chain.txt",
                  Chain("1", "1", "   2759.00"),
                  0,
                  0,
                  {"format: drop file bbs/chain.txt read as CHAIN.TXT, 31 lines", "node OK"}},
        CheckCase{"ChainFewSeconds",
                  "chain.txt",
                  Chain("1", "1", "359"),
                  0,
                  0,
                  {"format: drop file bbs/chain.txt read as CHAIN.TXT, 31 lines",
                   "warning: drop file bbs/chain.txt: minutes line \"359\" grants 5 or fewer: a "
                   "visit goes straight to the low-time warning",
                   "1 problem(s)"}},
        // A word reads as no seconds at all, as any number text of the program does.
        CheckCase{"ChainSecondsAWord",
                  "chain.txt",
                  Chain("1", "1", "lots"),
                  0,
                  0,
                  {"format: drop file bbs/chain.txt read as CHAIN.TXT, 31 lines",
                   "warning: drop file bbs/chain.txt: minutes line \"lots\" grants 5 or fewer: "
                   "a visit goes straight to the low-time warning",
                   "1 problem(s)"}},
        CheckCase{"ChainSecondsOverflow",
                  "chain.txt",
                  Chain("1", "1", "1e999"),
                  0,
                  1,
                  {"format: drop file bbs/chain.txt read as CHAIN.TXT, 31 lines",
                   "error: drop file bbs/chain.txt: minutes line \"1e999\": a visit ends with "
                   "\"Overflow\"",
                   "1 problem(s)"}},
        CheckCase{"DoorSysStdioWithDropPort",
                  "door.sys",
                  Lines(19, {{1, "COM0:STDIO"}, {2, "38400"}, {10, "A"}, {11, "B"}, {19, "45"}}),
                  1,
                  0,
                  {"format: drop file bbs/door.sys read as DOOR.SYS, 19 lines, its port taken "
                   "as COM1",
                   "node OK"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvix
