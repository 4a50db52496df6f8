/*
 * Runs word lists through ParseCommandLine and checks the CommandLine that comes back, without
 * starting the program. The result has two sides: when run is true the options are what counts,
 * otherwise the exit status and the message are. The tests reach it through Parse, which also says
 * whether standard output is to count as a terminal, since the default console depends on that.
 * Accepted line forms are compared field by field from a table, while refused ones are checked for
 * status 2 and the way their message begins.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvix {
namespace {

// The pointers in argv borrow the text of words, which lives only until this returns, so the
// CommandLine must own whatever text the tests read from it afterwards.
CommandLine Parse(std::vector<std::string> words, bool terminal = false) {
  std::vector<const char*> argv{"brenvix"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), terminal);
}

TEST(CommandLine, DefaultsLeaveEveryPortEmpty) {
  CommandLine parsed = Parse({});
  ASSERT_TRUE(parsed.run) << parsed.message;
  EXPECT_EQ(parsed.options.subcommand, Subcommand::kRun);
  for (const LineSpec& spec : parsed.options.com) EXPECT_EQ(spec.kind, LineKind::kNone);
  EXPECT_EQ(parsed.options.console, ConsoleMode::kNone);
  EXPECT_FALSE(parsed.options.fossil);
  EXPECT_TRUE(parsed.options.logFile.empty());
  // The same empty command line gives a console once standard output is a terminal; the console is
  // the one default here that follows the terminal flag.
  EXPECT_EQ(Parse({}, true).options.console, ConsoleMode::kTty);
}

TEST(CommandLine, GoodLines) {
  // What a line's text leaves out is expected at its default: empty host and device, port 0, fd
  // -1, 38400 baud. The telnet default goes by kind, on for listen and connect and off for stdio,
  // fd and tty, until ",telnet" or ",raw" overrides it.
  struct Row {
    std::string text;
    LineKind kind;
    std::string host;
    uint16_t port;
    int fd;
    std::string device;
    bool telnet;
    uint32_t baud;
  };
  // In "listen::23,raw" the host is empty, the port 23 and telnet switched off. In
  // "listen:[::1]:65535" the brackets keep the address's own colons apart from the one before the
  // port, and they are not part of the host.
  const std::vector<Row> rows = {
      {"none", LineKind::kNone, "", 0, -1, "", false, 38400},
      {"stdio", LineKind::kStdio, "", 0, -1, "", false, 38400},
      {"stdio,telnet", LineKind::kStdio, "", 0, -1, "", true, 38400},
      {"fd:7", LineKind::kFd, "", 0, 7, "", false, 38400},
      {"fd:5,telnet,baud=2400", LineKind::kFd, "", 0, 5, "", true, 2400},
      {"listen:127.0.0.1:2323", LineKind::kListen, "127.0.0.1", 2323, -1, "", true, 38400},
      {"listen::23,raw", LineKind::kListen, "", 23, -1, "", false, 38400},
      {"listen:[::1]:65535", LineKind::kListen, "::1", 65535, -1, "", true, 38400},
      {"connect:bbs.example.org:23,baud=9600", LineKind::kConnect, "bbs.example.org", 23, -1, "",
       true, 9600},
      {"tty:/dev/ttyS0,baud=115200", LineKind::kTty, "", 0, -1, "/dev/ttyS0", false, 115200},
      {"tty:/dev/ttyUSB1,telnet", LineKind::kTty, "", 0, -1, "/dev/ttyUSB1", true, 38400},
  };
  for (const Row& row : rows) {
    CommandLine parsed = Parse({"--com2", row.text});
    ASSERT_TRUE(parsed.run) << row.text << ": " << parsed.message;
    // --com2 fills index 1, and the check of com[0] below catches an option stored one place off.
    const LineSpec& spec = parsed.options.com[1];
    EXPECT_EQ(spec.kind, row.kind) << row.text;
    EXPECT_EQ(spec.host, row.host) << row.text;
    EXPECT_EQ(spec.port, row.port) << row.text;
    EXPECT_EQ(spec.fd, row.fd) << row.text;
    EXPECT_EQ(spec.device, row.device) << row.text;
    EXPECT_EQ(spec.telnet, row.telnet) << row.text;
    EXPECT_EQ(spec.baud, row.baud) << row.text;
    EXPECT_EQ(parsed.options.com[0].kind, LineKind::kNone) << row.text;
  }
}

TEST(CommandLine, BadLinesEndWithStatusTwoAndOneLine) {
  // Several entries sit just past an accepted form: ports 0 and 65536 against the top of 65535, an
  // empty host for connect though listen takes one, an IPv6 address without brackets, and a path
  // that begins with /dev/ but climbs out of it. Repeated or contradicting options are refused
  // too, so no later one silently wins.
  const std::vector<std::string> bad = {
      "",
      "modem",
      "fd:",
      "fd:-1",
      "fd:3x",
      "listen:2323",
      "listen:host:0",
      "listen:host:65536",
      "listen:host:",
      "connect::23",
      "connect:::1:23",
      "tty:ttyS0",
      "tty:/dev/",
      "tty:/dev/../etc/passwd",
      "stdio,raw,telnet",
      "stdio,fast",
      "stdio,baud=",
      "stdio,baud=0",
      "stdio,baud=9600,baud=2400",
      "stdio,baud=1000000",
      "none,raw",
      "listen:bad host:23",
  };
  for (const std::string& text : bad) {
    CommandLine parsed = Parse({"--com1", text});
    EXPECT_FALSE(parsed.run) << text;
    EXPECT_EQ(parsed.exitStatus, 2) << text;
    EXPECT_TRUE(parsed.message.starts_with("brenvix: --com1: bad line \"" + text + "\": "))
        << parsed.message;
    // The first newline must also be the last character, so the message is exactly one finished
    // line.
    EXPECT_EQ(parsed.message.find('\n'), parsed.message.size() - 1) << parsed.message;
  }
}

TEST(CommandLine, HostOptions) {
  // The terminal flag is true here, so the console would default to kTty; only the explicit "none"
  // can give the kNone expected below.
  CommandLine parsed = Parse({"--com1", "listen:127.0.0.1:2323", "--com4", "tty:/dev/ttyS3",
                              "--console", "none", "--fossil", "--log", "/tmp/b.log"},
                             true);
  ASSERT_TRUE(parsed.run) << parsed.message;
  EXPECT_EQ(parsed.options.com[0].kind, LineKind::kListen);
  EXPECT_EQ(parsed.options.com[3].kind, LineKind::kTty);
  EXPECT_EQ(parsed.options.console, ConsoleMode::kNone);
  EXPECT_TRUE(parsed.options.fossil);
  EXPECT_EQ(parsed.options.logFile, "/tmp/b.log");
}

TEST(CommandLine, StandardStreamsCarryEitherTheLineOrTheConsole) {
  // A COM port on stdio or on descriptor 0 takes the stream the console would use, so the console
  // default gives way even on a terminal.
  EXPECT_EQ(Parse({"--com1", "stdio"}, true).options.console, ConsoleMode::kNone);
  EXPECT_EQ(Parse({"--com1", "fd:0"}, true).options.console, ConsoleMode::kNone);
  // An explicit console does not give way: asking for both is a mistake with status 2, as is
  // giving stdio to two ports.
  CommandLine clash = Parse({"--com1", "stdio", "--console", "tty"}, true);
  EXPECT_FALSE(clash.run);
  EXPECT_EQ(clash.exitStatus, 2);
  CommandLine twice = Parse({"--com1", "stdio", "--com2", "stdio"});
  EXPECT_FALSE(twice.run);
  EXPECT_EQ(twice.exitStatus, 2);
  EXPECT_NE(twice.message.find("--com2"), std::string::npos) << twice.message;
}

TEST(CommandLine, Subcommands) {
  CommandLine demo = Parse({"demo", "--listen", "2323"});
  ASSERT_TRUE(demo.run) << demo.message;
  EXPECT_EQ(demo.options.subcommand, Subcommand::kDemo);
  EXPECT_EQ(demo.options.listenPort, 2323);
  // Port 0 stands for no --listen at all; it cannot be mistaken for a given port, because
  // "--listen 0" is refused in MistakesAndHelp.
  EXPECT_EQ(Parse({"demo"}).options.listenPort, 0);

  CommandLine check = Parse({"check", "/srv/node"});
  EXPECT_EQ(check.options.subcommand, Subcommand::kCheck);
  EXPECT_EQ(check.options.checkDir, "/srv/node");
  EXPECT_EQ(Parse({"check"}).options.checkDir, ".");

  CommandLine preview = Parse({"preview", "art/screen1.ans"});
  EXPECT_EQ(preview.options.subcommand, Subcommand::kPreview);
  EXPECT_EQ(preview.options.previewFile, "art/screen1.ans");
  // Without -o the picture goes beside its source, with .ans replaced by .png.
  EXPECT_EQ(preview.options.previewOut, "art/screen1.png");
  EXPECT_EQ(Parse({"preview", "a.ans", "-o", "b.png"}).options.previewOut, "b.png");
}

TEST(CommandLine, MistakesAndHelp) {
  for (std::vector<std::string> words :
       std::vector<std::vector<std::string>>{{"--com5", "stdio"},
                                             {"--console", "vga"},
                                             {"--com1"},
                                             {"demo", "--listen", "0"},
                                             {"demo", "--listen", "http"},
                                             {"preview"},
                                             {"frobnicate"}}) {
    CommandLine parsed = Parse(words);
    EXPECT_FALSE(parsed.run) << words[0];
    EXPECT_EQ(parsed.exitStatus, 2) << words[0];
    EXPECT_TRUE(parsed.message.starts_with("brenvix: ")) << parsed.message;
  }
  CommandLine help = Parse({"--help"});
  // Help also leaves run false, so a caller has to go by exitStatus to tell it from a mistake.
  EXPECT_FALSE(help.run);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.message.find("--com1"), std::string::npos);
}

}  // namespace
}  // namespace brenvix
