// `brenvix check` on a batch file's lines says what the door's command interpreter would do with
// them: each row is checked, then run through the interpreter the door runs it with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sysop/node_check.h"
#include "tests/process/door_process.h"

namespace brenvix {
namespace {
namespace fs = std::filesystem;
using testing::DemoNodeDir;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Row {
  const char* what;
  std::string bytes;    // the whole of 1exe2.bat
  std::string warning;  // what check says of it; empty: nothing
  std::string shown;    // a row the door's local screen then shows; empty: none asked for
  std::string started;  // the file name of the program the door starts; empty: none
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

const std::string kEchoOff = "@ECHO OFF\r\n";
const std::string kNoTetris =
    "warning: 1exe2.bat line 2: no program \"tetris\" in the node or on the PATH to run";

const Row kRows[] = {
    {"echo and a colon", kEchoOff + "echo:hello\r\n", "", "hello", ""},
    {"echo and a dot", kEchoOff + "echo.hello\r\n", "", "hello", ""},
    {"echo in capitals", kEchoOff + "ECHO hello\r\n", "", "hello", ""},
    {"a built-in command", kEchoOff + "Dir guess\r\n", "", "GUESS", ""},
    {"a remark", kEchoOff + "rem tetris\r\n", "", "", ""},
    {"a label", kEchoOff + ":tetris\r\n", "", "", ""},
    {"a program in the node", kEchoOff + "guess %1 %2 10\r\n", "", "", "guess"},
    {"a program on the PATH", kEchoOff + "true %1\r\n", "", "", "true"},
    {"a program nowhere", kEchoOff + "tetris %1 %2\r\n", kNoTetris, "Bad command or file name", ""},
    {"a program nowhere, its output redirected", kEchoOff + "@tetris>nul\r\n", kNoTetris,
     "Bad command or file name", ""},
    {"lines ended by LF alone", "@ECHO OFF\ntetris\n", kNoTetris, "Bad command or file name", ""},
    {"a path that leads nowhere", kEchoOff + "doors\\guess\r\n",
     "warning: 1exe2.bat line 2: no program \"doors\\guess\" in the node or on the PATH to run",
     "Bad command or file name", ""},
};

class BatchLineCheck : public ::testing::TestWithParam<Row> {
 protected:
  // Check's lines about the batch file, without the closing count.
  std::vector<std::string> CheckSays() {
    std::ostringstream out;
    CheckNode(node.path, out);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("warning: ", 0) == 0 || line.rfind("error: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  // Runs 1exe2 as the menu's launch does; the screen's rows, trailing blanks cut.
  std::vector<std::string> DoorRuns(std::vector<std::string>& started) {
    PlatformSetup setup;
    setup.nodeDirectory = node.path;
    setup.clock = [] { return LocalTime{2024, 2, 28, 12, 34, 56, 0}; };
    setup.launcher = [&](const LaunchRequest& request) {
      started.push_back(request.program.filename().string());
      return 0;
    };
    Platform pc(setup);
    pc.CallProgram("1exe2", {"38400", "1"});
    std::vector<std::string> rows;
    for (const auto& row : pc.Video().Snapshot().cells) {
      std::string text;
      for (const Cell& cell : row) text += static_cast<char>(cell.ch);
      rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    return rows;
  }

  DemoNodeDir node;
};

bool Shows(const std::vector<std::string>& rows, const std::string& wanted) {
  for (const std::string& row : rows) {
    if (row.find(wanted) != std::string::npos) return true;
  }
  return false;
}

TEST_P(BatchLineCheck, SaysWhatTheDoorWouldDo) {
  const Row& row = GetParam();
  WriteFile(node.path / "1exe2.bat", row.bytes);

  const std::vector<std::string> says = CheckSays();
  std::vector<std::string> started;
  const std::vector<std::string> screen = DoorRuns(started);

  EXPECT_EQ(says, row.warning.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{row.warning});
  if (!row.shown.empty()) {
    EXPECT_TRUE(Shows(screen, row.shown)) << row.shown;
  }
  EXPECT_EQ(started, row.started.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{row.started});
  // The rule the table holds: check warns exactly where the door would find nothing to run.
  EXPECT_EQ(!says.empty(), Shows(screen, "Bad command or file name"));
}

INSTANTIATE_TEST_SUITE_P(Lines, BatchLineCheck, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return "Row" + std::to_string(info.index);
                         });

// The sysop's own command on a node whose batch file echoes with a colon.
TEST(BatchLineCheckBinary, EchoWithAColonIsNoProblem) {
  DemoNodeDir node;
  WriteFile(node.path / "1exe2.bat", kEchoOff + "echo:hello\r\nguess %1 %2\r\n");
  const testing::Finished run = testing::RunBrenvix({"check", node.path.string()}, node.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nnode OK\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace brenvix
