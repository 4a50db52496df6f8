/*
 * Runs DOS-style command lines and batch files against a temporary node directory and checks the
 * three places their effects appear: files in that directory, the text on the emulated screen, and
 * the program starts recorded in launched. RunCommand takes a whole line to interpret, while
 * CallProgram takes a name and separate arguments whose characters are not interpreted again.
 * Command failures mostly show as screen messages; a program that cannot start raises an error
 * instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace brenvix::testing_node {
namespace {

using CommandTest = PlatformTest;

// Lines of a file the way the visit counts them: every line, the last one without CR LF too.
int CountLines(Platform& pc, const std::string& name) {
  // The end is tested before each read, so an empty file counts as 0 lines.
  FileNumber file = pc.FileOpenRead(name);
  int count = 0;
  while (!pc.FileAtEnd(file)) {
    pc.FileReadLine(file);
    ++count;
  }
  pc.FileClose(file);
  return count;
}

TEST_F(CommandTest, DirListingIsLongForAPresentFileAndShortForAMissingOne) {
  pc->RunCommand("dir time.save>time.dat");
  // The number of lines is what tells a present file from a missing one: fewer than 6 means
  // missing, 6 or more present.
  EXPECT_LT(CountLines(*pc, "time.dat"), 6);
  EXPECT_NE(node.Read("time.dat").find("File not found\r\n"), std::string::npos);

  node.Write("time.sav", " 754\r\n");
  // The name typed has a four-letter extension, yet it has to find time.sav: names are compared in
  // their short form, with the extension cut to three letters.
  pc->RunCommand("dir time.save>time.dat");
  EXPECT_GE(CountLines(*pc, "time.dat"), 6);
  std::string listing = node.Read("time.dat");
  EXPECT_NE(listing.find("\r\nTIME     SAV"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("DAT "), std::string::npos) << "only the named file is listed";
  EXPECT_TRUE(ScreenBlank()) << "the listing went into the file, not onto the screen";
}

TEST_F(CommandTest, DirListsLongNamesByTheirShortForm) {
  node.Write("time.save", "x");
  node.Write("Readme.Text", "x");
  pc->RunCommand("dir time.sav >list.txt");
  EXPECT_NE(node.Read("list.txt").find("TIME     SAV"), std::string::npos);
  pc->RunCommand("dir *.tex>list.txt");
  EXPECT_NE(node.Read("list.txt").find("README   TEX"), std::string::npos);
}

TEST_F(CommandTest, CopyTakesBackslashPathsAndLandsInTheNodeDirectory) {
  NodeDirectory bbs;
  bbs.Write("node1/DOOR.SYS", "COM2:\r\n38400\r\n");
  node.Write("door.sys", "old copy\r\n");
  // Both the directory and the file name differ in case from what is on disk, and the separators
  // are mixed, so each part of the path has to be looked up.
  std::string source = bbs.path().string() + "\\NODE1\\door.sys";
  pc->RunCommand("copy " + source);
  EXPECT_TRUE(ScreenShows("        1 file(s) copied"));
  EXPECT_EQ(node.Read("door.sys"), "COM2:\r\n38400\r\n");
  // A case-sensitive host could hold both spellings side by side; a count of 1 shows that the copy
  // did not leave the old file next to the new one.
  EXPECT_EQ(node.Count(), 1) << "DOOR.SYS replaced door.sys";

  pc->RunCommand("copy " + bbs.path().string() + "\\node1\\sfdoors.dat");
  EXPECT_TRUE(ScreenShows("File not found"));
  EXPECT_TRUE(ScreenShows("        0 file(s) copied"));
  EXPECT_EQ(node.Count(), 1);
}

TEST_F(CommandTest, CopyToANamedFileOrDirectory) {
  node.Write("a.txt", "bytes");
  node.Write("Sub/keep.txt", "");
  pc->RunCommand("copy a.txt b.txt");
  pc->RunCommand("copy A.TXT sub");
  EXPECT_EQ(node.Read("b.txt"), "bytes");
  // The copy goes into the existing directory Sub under the name stored on disk, a.txt, not the
  // A.TXT that was typed.
  EXPECT_EQ(node.Read("Sub/a.txt"), "bytes");
  // Both names mean the same file once case is ignored. The copy has to be refused before the
  // target is opened for writing, or the contents would be lost.
  pc->RunCommand("copy a.txt A.txt");
  EXPECT_EQ(node.Read("a.txt"), "bytes");
  EXPECT_TRUE(ScreenShows("File cannot be copied onto itself"));
}

TEST_F(CommandTest, DelRemovesWithoutRegardToCaseAndReportsAMissingFile) {
  node.Write("coopy.bat", "x");
  node.Write("one.tmp", "x");
  node.Write("two.tmp", "x");
  pc->RunCommand("del COOPY.BAT");
  pc->RunCommand("del *.tmp");
  EXPECT_EQ(node.Count(), 0);
  EXPECT_TRUE(ScreenBlank());
  pc->RunCommand("del coopy.bat");
  EXPECT_TRUE(ScreenShows("File not found"));
}

TEST_F(CommandTest, CoopyBatchCopiesTheDropFileQuietly) {
  NodeDirectory bbs;
  bbs.Write("door.sys", "COM1:\r\n");
  node.Write("coopy.bat", "@ECHO OFF\r\ncopy " + bbs.path().string() + "\\door.sys\r\n");
  pc->RunCommand("coopy.bat");
  EXPECT_EQ(node.Read("door.sys"), "COM1:\r\n");
  std::vector<std::string> rows = ScreenRows();
  EXPECT_EQ(rows[0], "        1 file(s) copied");
  EXPECT_EQ(rows[1], "");
}

TEST_F(CommandTest, CallRunsABatchFileWithItsParameters) {
  node.WriteProgram("door");
  node.Write("2EXE3.BAT",
             "@ECHO OFF\r\nREM speed %1 > never.txt\r\ndoor -s %1 -p %2 %3\r\necho %0 done\r\n");
  pc->RunCommand("call 2exe3 2400 1");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, node.path() / "door");
  // The call gives no third parameter, so %3 becomes an empty argument instead of disappearing.
  EXPECT_EQ(launched[0].arguments, (std::vector<std::string>{"-s", "2400", "-p", "1", ""}));
  EXPECT_EQ(launched[0].directory, node.path());
  EXPECT_TRUE(launched[0].outputFile.empty());
  EXPECT_FALSE(node.Has("never.txt")) << "a REM line redirects nothing";
  // %0 is the name as it was typed in the call, not the file's own spelling 2EXE3.BAT.
  EXPECT_TRUE(ScreenShows("2exe3 done"));
}

TEST_F(CommandTest, EchoShowsCommandsUntilEchoOffAndAtHidesOne) {
  node.Write("show.bat", "echo first\r\n@echo second\r\nECHO OFF\r\necho third\r\nrem quiet\r\n");
  pc->RunCommand("show.bat");
  // Rebuilds the expected prompt from the node directory: drive C:, each path part after a
  // backslash, all in upper case.
  std::string prompt = "C:";
  for (const auto& part : node.path().relative_path()) prompt += "\\" + part.string();
  for (char& c : prompt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> shown;
  for (const std::string& row : ScreenRows()) {
    if (!row.empty()) shown.push_back(row);
  }
  // ECHO OFF is itself still shown, since echo is on when its line is read; the @ hides only the
  // line it stands on.
  EXPECT_EQ(shown, (std::vector<std::string>{prompt + ">echo first", "first", "second",
                                             prompt + ">ECHO OFF", "third"}));
}

TEST_F(CommandTest, RedirectionOnlyWhereTheOperatorWroteIt) {
  node.WriteProgram("door");
  node.Write("x.bat", "@echo off\r\necho %1>out.txt\r\ndoor %1 >> log.txt\r\ndoor %1\r\n");
  // The parameter contains a redirection sign, but redirections are taken from the batch line
  // before %1 is filled in. Otherwise out.txt would be wrong and b.txt would appear.
  pc->CallProgram("x", {"a>b.txt", "2"});
  EXPECT_EQ(node.Read("out.txt"), "a>b.txt\r\n");
  EXPECT_FALSE(node.Has("b.txt"));
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[0].arguments, std::vector<std::string>{"a>b.txt"});
  EXPECT_EQ(launched[0].outputFile, node.path() / "log.txt");
  EXPECT_TRUE(launched[0].appendOutput);
  EXPECT_EQ(launched[1].arguments, std::vector<std::string>{"a>b.txt"});
  EXPECT_TRUE(launched[1].outputFile.empty());
}

TEST_F(CommandTest, AParameterWithBlanksStaysOneArgument) {
  node.WriteProgram("door");
  node.Write("x.bat", "@door %1 %2\r\n");
  pc->CallProgram("x", {"two words", "\"q\""});
  ASSERT_EQ(launched.size(), 1u);
  // The blank and the quotes arrive as given: a parameter is put in after the line has been
  // divided into arguments.
  EXPECT_EQ(launched[0].arguments, (std::vector<std::string>{"two words", "\"q\""}));
}

TEST_F(CommandTest, GotoJumpsToItsLabel) {
  // The jump and its label differ in case and still match.
  node.Write("g.bat", "@echo off\r\ngoto END\r\necho skipped\r\n:end\r\necho reached\r\n");
  pc->RunCommand("g");
  EXPECT_FALSE(ScreenShows("skipped"));
  EXPECT_TRUE(ScreenShows("reached"));
}

TEST_F(CommandTest, ABatchFileThatCallsItselfStopsInsteadOfRecursingForever) {
  // Each call adds a nesting level, so the depth limit is what ends this file.
  node.Write("loop.bat", "@call loop\r\n");
  pc->RunCommand("loop");
  EXPECT_TRUE(ScreenShows("Batch nesting too deep"));
}

TEST_F(CommandTest, UnknownCommandsAreReportedNotRaised) {
  pc->RunCommand("nosuchthing arg");
  pc->RunCommand("call 9exe9 2400 1");
  std::vector<std::string> rows = ScreenRows();
  EXPECT_EQ(rows[0], "Bad command or file name");
  EXPECT_EQ(rows[1], "Bad command or file name");
  EXPECT_TRUE(launched.empty());
}

TEST_F(CommandTest, AProgramThatCannotBeStartedIsAnIllegalFunctionCall) {
  node.WriteProgram("door");
  launchStatus = -1;
  EXPECT_EQ(ErrorOf([&] { pc->RunCommand("door"); }), "Illegal function call");
  // A status of 3 means the program did start and ended with 3, which raises no error; only the
  // failed start does.
  launchStatus = 3;
  EXPECT_EQ(ErrorOf([&] { pc->RunCommand("door"); }), "(none)") << "its own outcome is ignored";
}

TEST_F(CommandTest, HostPathOnlyForNamesTheOperatorWrote) {
  NodeDirectory bin;
  bin.WriteProgram("hostdoor");
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Puts the directory with hostdoor first on the search path. A direct RunCommand or CallProgram
  // must still not find it; a batch file naming it must.
  setenv("PATH", (bin.path().string() + ":" + oldPath).c_str(), 1);
  node.Write("run.bat", "@hostdoor %1\r\n");
  pc->RunCommand("hostdoor");
  pc->CallProgram("hostdoor", {});
  EXPECT_TRUE(launched.empty());
  pc->CallProgram("run", {"x"});
  // The path is restored before the assertion below, which would leave the test on failure and
  // keep the change for later tests.
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, bin.path() / "hostdoor");
}

TEST_F(CommandTest, TypeCarriesOutTheScreenFileOnTheConsole) {
  // The literal is split so that D is not read as a further hex digit of \x1a.
  node.Write("scr1.ans",
             "\x1b[2J\x1b[1;31mAB\x1b[3;5H\x1b[0;32mC\x1a"
             "D");
  pc->RunCommand("type SCR1.ANS");
  ScreenImage image = pc->Video().Snapshot();
  EXPECT_EQ(image.cells[0][0], (Cell{'A', 12, 0, false}));
  EXPECT_EQ(image.cells[0][1], (Cell{'B', 12, 0, false}));
  EXPECT_EQ(image.cells[2][4], (Cell{'C', 2, 0, false}));
  EXPECT_EQ(image.cells[2][5].ch, ' ') << "byte 1A ends the file";

  pc->ConsoleClear();
  pc->RunCommand("type missing.ans");
  EXPECT_TRUE(ScreenShows("File not found"));
}

}  // namespace
}  // namespace brenvix::testing_node
