#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/demo_visit.h"
#include "sysop/node_check.h"
#include "sysop/node_init.h"
#include "sysop/preview_runner.h"
#include "sysop/spy.h"
#include "sysop/usage_stats.h"
#include "tests/cli/parse_words.h"

namespace brenvix {
namespace {

using testing::OptionsOf;

CommandLine Parse(std::vector<std::string> words, bool terminal = false) {
  return testing::ParseWords(words, terminal);
}

TEST(CommandLine, DefaultsLeaveEveryPortEmpty) {
  CommandLine parsed = Parse({});
  ASSERT_TRUE(parsed.run) << parsed.message;
  const DoorOptions& door = OptionsOf<DoorOptions>(parsed);
  for (const LineSpec& spec : door.com) EXPECT_EQ(spec.kind, LineKind::kNone);
  EXPECT_EQ(door.console, ConsoleMode::kNone);
  EXPECT_FALSE(door.fossil);
  EXPECT_TRUE(door.logFile.empty());
  EXPECT_EQ(OptionsOf<DoorOptions>(Parse({}, true)).console, ConsoleMode::kTty);
}

TEST(CommandLine, GoodLines) {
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
    const LineSpec& spec = OptionsOf<DoorOptions>(parsed).com[1];
    EXPECT_EQ(spec.kind, row.kind) << row.text;
    EXPECT_EQ(spec.host, row.host) << row.text;
    EXPECT_EQ(spec.port, row.port) << row.text;
    EXPECT_EQ(spec.fd, row.fd) << row.text;
    EXPECT_EQ(spec.device, row.device) << row.text;
    EXPECT_EQ(spec.telnet, row.telnet) << row.text;
    EXPECT_EQ(spec.baud, row.baud) << row.text;
    EXPECT_EQ(OptionsOf<DoorOptions>(parsed).com[0].kind, LineKind::kNone) << row.text;
  }
}

TEST(CommandLine, BadLinesEndWithStatusTwoAndOneLine) {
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
    EXPECT_EQ(parsed.message.find('\n'), parsed.message.size() - 1) << parsed.message;
  }
}

TEST(CommandLine, HostOptions) {
  CommandLine parsed = Parse({"--com1", "listen:127.0.0.1:2323", "--com4", "tty:/dev/ttyS3",
                              "--console", "none", "--fossil", "--log", "/tmp/b.log"},
                             true);
  ASSERT_TRUE(parsed.run) << parsed.message;
  const DoorOptions& door = OptionsOf<DoorOptions>(parsed);
  EXPECT_EQ(door.com[0].kind, LineKind::kListen);
  EXPECT_EQ(door.com[3].kind, LineKind::kTty);
  EXPECT_EQ(door.console, ConsoleMode::kNone);
  EXPECT_TRUE(door.fossil);
  EXPECT_EQ(door.logFile, "/tmp/b.log");
}

TEST(CommandLine, StandardStreamsCarryEitherTheLineOrTheConsole) {
  EXPECT_EQ(OptionsOf<DoorOptions>(Parse({"--com1", "stdio"}, true)).console, ConsoleMode::kNone);
  EXPECT_EQ(OptionsOf<DoorOptions>(Parse({"--com1", "fd:0"}, true)).console, ConsoleMode::kNone);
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
  EXPECT_EQ(OptionsOf<DemoOptions>(demo).listenPort, 2323);
  EXPECT_EQ(OptionsOf<DemoOptions>(Parse({"demo"})).listenPort, 0);

  CommandLine check = Parse({"check", "/srv/node"});
  EXPECT_EQ(OptionsOf<CheckOptions>(check).dir, "/srv/node");
  EXPECT_EQ(OptionsOf<CheckOptions>(Parse({"check"})).dir, ".");

  CommandLine preview = Parse({"preview", "art/screen1.ans"});
  EXPECT_EQ(OptionsOf<PreviewOptions>(preview).file, "art/screen1.ans");
  EXPECT_EQ(OptionsOf<PreviewOptions>(preview).out, "art/screen1.png");
  EXPECT_EQ(OptionsOf<PreviewOptions>(Parse({"preview", "a.ans", "-o", "b.png"})).out, "b.png");
}

TEST(CommandLine, EachSubcommandHasItsOwnOptions) {
  const CommandLine initLine =
      Parse({"init", "/srv/pool", "--nodes", "4", "--from", "tmpl", "--owner", "bbs"});
  const InitOptions& init = OptionsOf<InitOptions>(initLine);
  EXPECT_EQ(init.dir, "/srv/pool");
  EXPECT_EQ(init.nodes, 4);
  EXPECT_EQ(init.from, "tmpl");
  EXPECT_EQ(init.owner, "bbs");
  EXPECT_EQ(OptionsOf<InitOptions>(Parse({"init", "p", "--nodes", "1"})).from, "");

  const CommandLine statsLine = Parse(
      {"stats", "a.log", "b.log", "--since", "2026-01-02", "--ansi", "s.ans", "--png", "s.png"});
  const StatsOptions& stats = OptionsOf<StatsOptions>(statsLine);
  EXPECT_EQ(stats.logs, (std::vector<std::filesystem::path>{"a.log", "b.log"}));
  EXPECT_EQ(stats.since, "2026-01-02");
  EXPECT_EQ(stats.ansi, "s.ans");
  EXPECT_EQ(stats.png, "s.png");

  EXPECT_EQ(OptionsOf<SpyOptions>(Parse({"spy", "/srv/node1"})).nodeDirectory, "/srv/node1");
  const CommandLine nodesLine = Parse({"nodes", "--watch", "a*", "b"});
  const NodesOptions& nodes = OptionsOf<NodesOptions>(nodesLine);
  EXPECT_EQ(nodes.patterns, (std::vector<std::string>{"a*", "b"}));
  EXPECT_TRUE(nodes.watch);
  EXPECT_FALSE(OptionsOf<NodesOptions>(Parse({"nodes", "a"})).watch);
  // A subcommand named is what runs, not the door.
  EXPECT_EQ(Parse({"spy", "n"}).OptionsOf<DoorOptions>(), nullptr);
}

// The demo is a door: what the words before it say about the door holds for its visit.
TEST(CommandLine, TheDemoTakesTheDoorsOptions) {
  const CommandLine demoLine = Parse(
      {"--fossil", "--log", "demo.log", "--com2", "tty:/dev/ttyS1", "demo", "--listen", "23"});
  const DemoOptions& demo = OptionsOf<DemoOptions>(demoLine);
  EXPECT_TRUE(demo.door.fossil);
  EXPECT_EQ(demo.door.logFile, "demo.log");
  EXPECT_EQ(demo.door.com[1].kind, LineKind::kTty);
  EXPECT_EQ(demo.listenPort, 23);
  EXPECT_EQ(OptionsOf<DemoOptions>(Parse({"demo"}, true)).door.console, ConsoleMode::kTty);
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
  EXPECT_FALSE(help.run);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.message.find("--com1"), std::string::npos);
}

}  // namespace
}  // namespace brenvix
