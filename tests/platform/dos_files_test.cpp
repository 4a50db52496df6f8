/*
 * Runs the platform's file operations against real files in a scratch node directory and checks
 * error texts, name matching and the moment data reaches the disk. An open call gives a
 * FileNumber, which the read, write and close calls then take. Failures arrive as RunError, and
 * ErrorOf turns them into text, with "(none)" for an action that succeeds. The bytes on disk are
 * read back through the node helper, independently of the platform under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace brenvix::testing_node {
namespace {

using DosFilesTest = PlatformTest;

TEST_F(DosFilesTest, EachFailingOperationGivesItsDosErrorText) {
  // "sub" serves as the existing directory for the cases below, and "present.txt" holds a single
  // line.
  node.Write("sub/inner.txt", "x");
  node.Write("present.txt", "x\r\n");
  struct Case {
    std::string what;
    std::function<void()> action;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"read missing", [&] { pc->FileOpenRead("missing.txt"); }, "File not found"},
      {"read in missing dir", [&] { pc->FileOpenRead("nodir\\x.txt"); }, "Path not found"},
      {"write in missing dir", [&] { pc->FileOpenWrite("nodir\\x.txt"); }, "Path not found"},
      {"read through a file", [&] { pc->FileOpenRead("present.txt\\x"); }, "Path not found"},
      {"read empty name", [&] { pc->FileOpenRead(""); }, "Bad file name"},
      {"write wildcard", [&] { pc->FileOpenWrite("a*b"); }, "Bad file name"},
      {"write control byte", [&] { pc->FileOpenWrite("a\x01"); }, "Bad file name"},
      {"write trailing separator", [&] { pc->FileOpenWrite("sub\\"); }, "Bad file name"},
      {"read drive letter", [&] { pc->FileOpenRead("C:\\x"); }, "Bad file name"},
      {"read a directory", [&] { pc->FileOpenRead("sub"); }, "Path/File access error"},
      {"write a directory", [&] { pc->FileOpenWrite("SUB"); }, "Path/File access error"},
      {"delete missing", [&] { pc->FileDelete("missing.txt"); }, "File not found"},
      {"delete a directory", [&] { pc->FileDelete("sub"); }, "Path/File access error"},
      {"delete in missing dir", [&] { pc->FileDelete("no\\x"); }, "Path not found"},
      {"line past end",
       [&] {
         // The first read takes the only line, so the second is the one that must fail.
         FileNumber file = pc->FileOpenRead("present.txt");
         pc->FileReadLine(file);
         pc->FileReadLine(file);
       },
       "Input past end of file"},
      {"disk fills up",
       [&] {
         // On Linux this device accepts an open and refuses data as if the disk were full. The
         // error may come up at the write or only when buffered data is flushed at the close, so
         // the action covers both.
         FileNumber file = pc->FileOpenWrite("/dev/full");
         pc->FileWriteLine(file, "more than fits");
         pc->FileClose(file);
       },
       "Disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.action), c.error);
  }
  // The refused delete and write on "sub" must leave its contents alone.
  EXPECT_TRUE(node.Has("sub/inner.txt"));
}

// The directories on the way are found before the file is opened, but one can still be missing
// when the system opens it (an entry that leads into a directory that is not there): writing
// there is "Path not found" too, never "File not found".
TEST_F(DosFilesTest, WritingWhereTheDirectoryIsMissingIsPathNotFound) {
  // The link itself is an entry in the node, so its name can be found, yet its target lies in a
  // directory that does not exist. "GONE.TXT" reaches the same link by a name in other case.
  std::filesystem::create_symlink("nodir/x.txt", node.path() / "gone.txt");
  for (const char* name : {"nodir\\x.txt", "gone.txt", "GONE.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf([&] { pc->FileOpenWrite(name); }), "Path not found");
  }
  // A failed write must not create the missing directory.
  EXPECT_FALSE(node.Has("nodir"));
}

TEST_F(DosFilesTest, NamesMatchWithoutRegardToCase) {
  node.Write("door.sys", "COM1:\r\n");
  node.Write("Sub/Inner.Txt", "inside\r\n");

  FileNumber upper = pc->FileOpenRead("DOOR.SYS");
  EXPECT_EQ(pc->FileReadLine(upper), "COM1:");
  pc->FileClose(upper);
  // Both the directory and the file name differ in case from what is on disk.
  FileNumber nested = pc->FileOpenRead("SUB\\inner.TXT");
  EXPECT_EQ(pc->FileReadLine(nested), "inside");
  pc->FileClose(nested);

  FileNumber rewrite = pc->FileOpenWrite("Door.Sys");
  pc->FileWriteLine(rewrite, "COM2:");
  pc->FileClose(rewrite);
  EXPECT_EQ(node.Read("door.sys"), "COM2:\r\n");
  // The two entries are "door.sys" and the directory "Sub"; Count does not look inside
  // directories.
  EXPECT_EQ(node.Count(), 2);  // the same file, not a second one beside it

  pc->FileDelete("DOOR.sys");
  EXPECT_FALSE(node.Has("door.sys"));
}

TEST_F(DosFilesTest, WrittenLinesReachTheDiskAtCloseOrVisitReset) {
  FileNumber first = pc->FileOpenWrite("com.cfg");
  pc->FileWriteLine(first, "2400");
  pc->FileWriteLine(first, " 1, \"x\"");
  pc->FileClose(first);
  // The text is written as given, with its leading blank and quotes, and each line gets CR LF.
  EXPECT_EQ(node.Read("com.cfg"), "2400\r\n 1, \"x\"\r\n");

  // One file is left open for writing and one for reading, so that the reset has both kinds to
  // close.
  FileNumber left = pc->FileOpenWrite("time.sav");
  pc->FileWriteLine(left, " 754");
  FileNumber reading = pc->FileOpenRead("com.cfg");
  pc->ResetVisitState();
  EXPECT_EQ(node.Read("time.sav"), " 754\r\n");
  // Any error will do here; its text is not pinned down.
  EXPECT_NE(ErrorOf([&] { pc->FileReadLine(reading); }), "(none)");  // closed as well
}

TEST_F(DosFilesTest, OpeningForWritingEmptiesTheFileAtOnce) {
  node.Write("time.sav", " 100\r\n");
  // Nothing is written or closed, so the emptying must come from the open call itself.
  pc->FileOpenWrite("time.sav");
  EXPECT_EQ(node.Read("time.sav"), "");
}

TEST_F(DosFilesTest, ReadersFollowTheFileRulesAndStopAtByte1A) {
  node.Write("bbsnum.cfg",
             "3,6\r\n\x1a"
             "junk\r\n");
  FileNumber file = pc->FileOpenRead("bbsnum.cfg");
  // An item ends at the comma, and the line read after it takes the rest of the same line.
  EXPECT_EQ(pc->FileReadItem(file), "3");
  EXPECT_FALSE(pc->FileAtEnd(file));
  EXPECT_EQ(pc->FileReadLine(file), "6");
  // Byte 1A counts as the end although "junk" still follows it in the file.
  EXPECT_TRUE(pc->FileAtEnd(file));
  EXPECT_EQ(ErrorOf([&] { pc->FileReadItem(file); }), "Input past end of file");
  pc->FileClose(file);
}

}  // namespace
}  // namespace brenvix::testing_node
