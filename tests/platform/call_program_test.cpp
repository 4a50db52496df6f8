/*
 * Checks how CallProgram turns a name and a list of arguments into a program start. The fixture
 * records each start in launched instead of leaving it to the screen, so a test can compare
 * program and arguments exactly. A name that matches nothing returns false and prints a message,
 * while a program that is found but cannot start raises an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace brenvix::testing_node {
namespace {

using CallProgramTest = PlatformTest;

TEST_F(CallProgramTest, FindsTheBatchFileWithoutRegardToCaseThenAnExecutable) {
  node.WriteProgram("door");
  node.Write("2Exe3.Bat", "@door %1 %2\r\n");
  node.WriteProgram("2exe4");
  // The batch file passes its two parameters on to door, so the start recorded is door's, not the
  // batch file's.
  EXPECT_TRUE(pc->CallProgram("2EXE3", {"2400", "1"}));
  EXPECT_TRUE(pc->CallProgram("2exe4", {"local", "0"}));
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[0].program, node.path() / "door");
  EXPECT_EQ(launched[0].arguments, (std::vector<std::string>{"2400", "1"}));
  EXPECT_EQ(launched[1].program, node.path() / "2exe4");
  EXPECT_EQ(launched[1].arguments, (std::vector<std::string>{"local", "0"}));
}

TEST_F(CallProgramTest, ANameThatIsNotOnePlainFileNameMatchesNothing) {
  // Every file these names could reach if they were split, trimmed or searched.
  node.WriteProgram("door");
  node.Write("3.bat", "@door three\r\n");
  node.Write("2exe.bat", "@door %1\r\n");
  node.Write("x.bat", "@door x\r\n");
  node.WriteProgram("y");
  node.Write("a/b.bat", "@door ab\r\n");
  node.WriteProgram("a/b");
  NodeDirectory outside;
  outside.WriteProgram("evil");
  const std::string outsideName = outside.path().string() + "/evil";
  // The list covers blanks, redirection and pipe signs, separators, drive and dot names, control
  // and upper-half bytes, the empty name, and paths that do lead to an existing program.
  const std::vector<std::string> names = {
      " 3",    "3 ",        "2exe 3",
      "3|x",   "x>y",       "x<y",
      "x&y",   "a/b",       "a\\b",
      "..",    ".",         "c:x",
      "",      "\t3",       "x\x7f",
      "\x80x", outsideName, "../" + node.path().filename().string() + "/door"};
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    // Clearing first puts this name's message on row 0, so one left by the previous name cannot
    // pass the check.
    pc->ConsoleClear();
    EXPECT_FALSE(pc->CallProgram(name, {"2400", "1"}));
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(ScreenRows()[0], "Bad command or file name");
  }
  EXPECT_FALSE(node.Has("y.bat"));
  EXPECT_EQ(node.Read("y"), "#!/bin/false\n") << "nothing was redirected into y";
}

TEST_F(CallProgramTest, ArgumentsAreNeverInterpreted) {
  node.WriteProgram("door");
  pc->CallProgram("door", {"2400 1", "x>y", "%1", "\"q\"", ""});
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].arguments, (std::vector<std::string>{"2400 1", "x>y", "%1", "\"q\"", ""}));
  EXPECT_FALSE(node.Has("y"));
}

TEST_F(CallProgramTest, AFileWithoutExecutePermissionIsNoProgram) {
  node.Write("notes", "text");
  EXPECT_FALSE(pc->CallProgram("notes", {}));
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(ScreenRows()[0], "Bad command or file name");
}

TEST_F(CallProgramTest, AProgramThatExistsButCannotStartIsAnIllegalFunctionCall) {
  node.WriteProgram("door");
  // The fixture's launcher now reports -1, a failed start.
  launchStatus = -1;
  EXPECT_EQ(ErrorOf([&] { pc->CallProgram("door", {}); }), "Illegal function call");
}

}  // namespace
}  // namespace brenvix::testing_node
