// What the real brenvix says about its command line: every help text byte for byte (as held in
// tests/process/help/), and each bad command line's one line on the standard error and status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {

namespace fs = std::filesystem;
using testing::Finished;
using testing::ReadWholeFile;
using testing::RunBrenvix;
using testing::TempDir;

// Both the byte comparison and the directory scan below read from here. A text added to this
// directory is therefore scanned for grammar and type notes even if no row names it.
const fs::path kHelpTexts = fs::path(BRENVIX_SOURCE_DIR) / "tests" / "process" / "help";

// Runs the binary once per row and compares its whole standard output with the held file, so a
// changed space or line end fails. The checks are EXPECTs, so one bad row doesn't hide the rows
// after it.
TEST(CommandLineHelp, EveryHelpTextIsTheOneHeld) {
  struct Row {
    std::vector<std::string> args;
    std::string held;
  };
  // The short and long flags share one held file. The last row puts a valid line option before
  // --help and still expects the door's own text. Nothing checks this table against the directory,
  // so a new subcommand needs both a row and a file.
  const std::vector<Row> rows = {
      {{"--help"}, "brenvix.txt"},
      {{"-h"}, "brenvix.txt"},
      {{"demo", "--help"}, "demo.txt"},
      {{"check", "--help"}, "check.txt"},
      {{"check", "-h"}, "check.txt"},
      {{"preview", "--help"}, "preview.txt"},
      {{"init", "--help"}, "init.txt"},
      {{"stats", "--help"}, "stats.txt"},
      {{"spy", "--help"}, "spy.txt"},
      {{"nodes", "--help"}, "nodes.txt"},
      {{"dosdoor", "--help"}, "dosdoor.txt"},
      {{"--com1", "stdio", "--help"}, "brenvix.txt"},
  };
  TempDir tmp;
  for (const Row& row : rows) {
    // A row may hold a single word, hence the size test before args[1]; args[0] is read
    // unconditionally, so no row may be empty. Only the first two words are shown: the last row
    // appears as "--com1 stdio".
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
    const Finished run = RunBrenvix(row.args, tmp.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ReadWholeFile(kHelpTexts / row.held));
    EXPECT_EQ(run.err, "");
  }
}

// The held texts as a sysop reads them: the line grammar once, in the door's own help only, and
// option texts in plain words, none of CLI11's type notes.
TEST(CommandLineHelp, TheLineGrammarIsSaidOnceAndNoOptionCarriesATypeNote) {
  const std::string grammar = "none | stdio | fd:N | listen:HOST:PORT";
  // Reads the held files and never runs the binary; the test above ties these texts to what it
  // prints.
  for (const auto& entry : fs::directory_iterator(kHelpTexts)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = ReadWholeFile(entry.path());
    const size_t first = text.find(grammar);
    const bool door = entry.path().filename() == "brenvix.txt";
    // The equality checks both directions: the grammar must be in brenvix.txt and must be absent
    // from every other file.
    EXPECT_EQ(first != std::string::npos, door) << text;
    if (door) {
      // Starting one past the first match finds only a second one. If there was no match, npos + 1
      // wraps to 0 and the search again finds nothing, so only the check above fails.
      EXPECT_EQ(text.find(grammar, first + 1), std::string::npos) << text;
    }
    // The leading space spares words that merely contain the note, such as "PRINT", but a
    // capitalised word beginning with it, such as " TEXTS", still fails.
    for (const char* note : {":{", " INT", " TEXT", " in ["}) {
      EXPECT_EQ(text.find(note), std::string::npos) << note << " in\n" << text;
    }
  }
}

TEST(CommandLineHelp, EveryMistakeIsOneLineAndStatusTwo) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // Ends the message in rows that point to the help. Rows without it must supply their own
  // newline, as lineKinds does.
  const std::string see = " (see brenvix --help)\n";
  const std::string lineKinds =
      "expected none, stdio, fd:N, listen:HOST:PORT, connect:HOST:PORT, tty:/dev/PATH or "
      "door32:PATH\n";
  // Some rows also fix which complaint wins: a bad --com1 line is reported with or without a
  // subcommand, while stats without its LOG is reported ahead of the line plugged in twice.
  const std::vector<Row> rows = {
      {{"frobnicate"}, "The following argument was not expected: frobnicate" + see},
      {{"--com5", "stdio"}, "The following arguments were not expected: stdio --com5" + see},
      {{"--console", "vga"}, "--console: vga not in {tty,none}" + see},
      {{"--console", "tty", "--com1", "stdio"},
       "--console tty: the standard streams already carry the caller's line\n"},
      {{"--com1"}, "--com1: 1 required LINE missing" + see},
      {{"--com1", "modem"}, "--com1: bad line \"modem\": " + lineKinds},
      {{"--com1", "modem", "check"}, "--com1: bad line \"modem\": " + lineKinds},
      {{"--com1", "stdio", "--com2", "stdio"},
       "--com2 stdio: that line is already plugged into another COM port\n"},
      {{"--com1", "door32:"},
       "--com1: bad line \"door32:\": door32: needs the path of a DOOR32.SYS\n"},
      {{"--drop-port", "5"}, "--drop-port: Value 5 not in range 1 to 4" + see},
      {{"--node-pool"}, "--node-pool: 1 required PATTERN missing" + see},
      {{"demo", "--listen", "0"}, "--listen: Value 0 not in range 1 to 65535" + see},
      {{"demo", "--listen", "70000"}, "--listen: Value 70000 not in range 1 to 65535" + see},
      {{"demo", "--drop", "chain.txt"}, "--drop: chain.txt not in {door.sys,door32}" + see},
      {{"demo", "check"}, "The following argument was not expected: check" + see},
      {{"check", "--drop-port", "9"}, "--drop-port: Value 9 not in range 1 to 4" + see},
      {{"check", "a", "b"}, "The following argument was not expected: b" + see},
      {{"preview"}, "FILE is required" + see},
      {{"preview", "a.ans", "-o"}, "-o: 1 required FILE missing" + see},
      {{"init", "pool"}, "--nodes is required" + see},
      {{"init", "pool", "--nodes", "1000"}, "--nodes: Value 1000 not in range 1 to 999" + see},
      {{"stats"}, "LOG is required" + see},
      {{"--com1", "stdio", "--com2", "stdio", "stats"}, "LOG is required" + see},
      {{"stats", "--since"}, "--since: 1 required YYYY-MM-DD missing" + see},
      {{"spy"}, "NODE-DIR is required" + see},
      {{"nodes", "--watch"}, "DIR is required" + see},
      {{"--node-pool", "/nonexistent/node*"},
       "--node-pool /nonexistent/node*: no node directory matches\n"},
      {{"demo"}, "the demo needs a terminal for its local caller (or --listen PORT)\n"},
  };
  TempDir tmp;
  for (const Row& row : rows) {
    std::string words;
    for (const std::string& arg : row.args) words += " " + arg;
    SCOPED_TRACE("brenvix" + words);
    const Finished run = RunBrenvix(row.args, tmp.path());
    EXPECT_EQ(run.status, 2);
    // Comparing the whole stream also rules out a second line. The prefix is added here, so
    // {"preview"} expects "brenvix: FILE is required (see brenvix --help)" and a newline.
    EXPECT_EQ(run.err, "brenvix: " + row.err);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace brenvix
