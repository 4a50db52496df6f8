// What each kind of line gets when its text does not say: the character set, what DEL is, the
// idle limit; for a stdio line, decided by what its input really is (a pipe, a socket, a pty);
// and the lines the sysop is given to run (the shipped unit, init's next steps) as they parse.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli/command_line.h"
#include "door/door32_line.h"
#include "tests/cli/parse_words.h"
#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;

// One end of each kind of stream a stdio line may be given, closed at the end.
struct Streams {
  int pipeEnds[2] = {-1, -1};
  int socketEnds[2] = {-1, -1};
  int ptyMaster = -1, ptySlave = -1;
  Streams() {
    EXPECT_EQ(pipe(pipeEnds), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
    EXPECT_EQ(openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr), 0);
  }
  ~Streams() {
    for (int fd : {pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1], ptyMaster, ptySlave}) {
      if (fd >= 0) close(fd);
    }
  }
  int For(LineStream stream) const {
    switch (stream) {
      case LineStream::kSocket:
        return socketEnds[0];
      case LineStream::kTerminal:
        return ptySlave;
      default:
        return pipeEnds[0];
    }
  }
};

// The door's command line from words, as main() gets it.
CommandLine Parse(const std::vector<std::string>& words) { return testing::ParseWords(words); }

TEST(LineDefaults, EachKindOfLine) {
  using C = LineCharset;
  using S = LineStream;
  struct Row {
    const char* line;
    bool pooled;
    LineStream input;  // what the line's input turns out to be when it opens
    LineCharset charset;
    bool delAsBackspace;
    double idle;
  };
  const Row rows[] = {
      {"listen:127.0.0.1:2323", false, S::kSocket, C::kAuto, true, 10},
      {"listen:127.0.0.1:2323,raw", false, S::kSocket, C::kAuto, true, 10},
      {"connect:127.0.0.1:2323", false, S::kSocket, C::kAuto, true, 10},
      {"fd:3", false, S::kSocket, C::kAuto, true, 0},
      {"fd:3,telnet", true, S::kSocket, C::kAuto, true, 10},
      {"door32:door32.sys", false, S::kSocket, C::kAuto, true, 0},
      {"stdio", false, S::kOther, C::kCp437, true, 0},
      {"stdio", false, S::kSocket, C::kAuto, true, 0},
      {"stdio", false, S::kTerminal, C::kAuto, true, 0},
      {"stdio", true, S::kTerminal, C::kAuto, true, 10},
      {"tty:/dev/ttyS0", false, S::kTerminal, C::kCp437, true, 0},
      {"tty:/dev/ttyS0", true, S::kTerminal, C::kCp437, true, 10},
      // Each opt-out stays.
      {"listen::2323,charset=cp437,del=raw,idle=0", false, S::kSocket, C::kCp437, false, 0},
      {"fd:3,telnet,idle=0,del=raw", true, S::kSocket, C::kAuto, false, 0},
      {"stdio,charset=cp437", false, S::kTerminal, C::kCp437, true, 0},
      {"stdio,charset=utf8,idle=3", true, S::kOther, C::kUtf8, true, 3},
  };
  const Streams streams;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.line) + (row.pooled ? " in a pool" : ""));
    std::vector<std::string> words = {"--com1", row.line};
    if (row.pooled) words = {"--node-pool", "/nowhere/node*", "--com1", row.line};
    const CommandLine parsed = Parse(words);
    ASSERT_TRUE(parsed.run) << parsed.message;
    const LineSpec& spec = testing::OptionsOf<DoorOptions>(parsed).com[0];
    EXPECT_EQ(OpenedCharset(spec, StreamOf(streams.For(row.input))), row.charset);
    EXPECT_EQ(spec.delAsBackspace, row.delAsBackspace);
    EXPECT_DOUBLE_EQ(spec.idleMinutes, row.idle);
  }
}

// A socket handed over through DOOR32.SYS keeps the options written after door32:.
TEST(LineDefaults, Door32SocketTakesTheLinesOptions) {
  TempDir tmp;
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  tmp.Write("door32.sys", "2\r\n" + std::to_string(ends[0]) + "\r\n38400\r\n");
  const std::string path = (tmp.path() / "door32.sys").string();
  struct Row {
    std::string text;
    LineCharset charset;
    bool delAsBackspace;
    double idle;
  };
  const Row rows[] = {
      {"door32:" + path, LineCharset::kAuto, true, 0},
      {"door32:" + path + ",charset=utf8,del=raw,idle=2", LineCharset::kUtf8, false, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const LineSpec line = ResolveDoor32Line(ParseLineSpec(row.text));
    EXPECT_EQ(line.kind, LineKind::kFd);
    EXPECT_EQ(OpenedCharset(line, LineStream::kSocket), row.charset);
    EXPECT_EQ(line.delAsBackspace, row.delAsBackspace);
    EXPECT_DOUBLE_EQ(line.idleMinutes, row.idle);
  }
  close(ends[0]);
  close(ends[1]);
}

// Splits a shell line as sh would for these plain lines: blanks, and '...' quoting.
std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '\'') {
      quoted = inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The words after `brenvix` in a line the sysop is given to run.
std::vector<std::string> DoorWords(const std::string& line) {
  std::vector<std::string> words = ShellWords(line);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "brenvix" || words[i].ends_with("/bin/brenvix")) {
      return std::vector<std::string>(words.begin() + static_cast<long>(i) + 1, words.end());
    }
  }
  return {};
}

// The shipped unit's and init's pool lines hang up an idle caller after ten minutes and find
// out the caller's character set; init's line for a BBS leaves idling to the BBS.
TEST(LineDefaults, TheLinesSysopsAreGivenToRun) {
  TempDir tmp;
  const testing::Finished init =
      testing::RunBrenvix({"init", (tmp.path() / "pool").string(), "--nodes", "1"}, tmp.path());
  ASSERT_EQ(init.status, 0) << init.err;
  const std::string service = ReadWholeFile(std::filesystem::path(BRENVIX_BINARY).parent_path() /
                                            "packaging" / "systemd" / "brenvix@.service");
  std::smatch exec;
  ASSERT_TRUE(std::regex_search(service, exec, std::regex("\nExecStart=([^\n]*)"))) << service;
  const std::string web = ReadWholeFile(std::filesystem::path(BRENVIX_BINARY).parent_path() /
                                        "packaging" / "systemd" / "brenvix-web@.service");
  std::smatch webExec;
  ASSERT_TRUE(std::regex_search(web, webExec, std::regex("\nExecStart=([^\n]*)"))) << web;
  std::string byHand, forBbs;
  std::istringstream lines(init.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("systemd-socket-activate") != std::string::npos) byHand = line;
    if (line.find("--com1 stdio") != std::string::npos) forBbs = line;
  }
  struct Row {
    std::string name, line;
    LineCharset charset;
    double idle;
  };
  const Row rows[] = {{"brenvix@.service", exec[1].str(), LineCharset::kAuto, 10},
                      {"brenvix-web@.service", webExec[1].str(), LineCharset::kAuto, 10},
                      {"init, by hand", byHand, LineCharset::kAuto, 10},
                      {"init, for a BBS (a pty)", forBbs, LineCharset::kAuto, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + ": " + row.line);
    const CommandLine parsed = Parse(DoorWords(row.line));
    ASSERT_TRUE(parsed.run) << parsed.message;
    const LineSpec& spec = testing::OptionsOf<DoorOptions>(parsed).com[0];
    EXPECT_EQ(OpenedCharset(spec, LineStream::kTerminal), row.charset);
    EXPECT_TRUE(spec.delAsBackspace);
    EXPECT_DOUBLE_EQ(spec.idleMinutes, row.idle);
  }
}

}  // namespace
}  // namespace brenvix
