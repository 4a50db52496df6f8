// The host's words for drop files: door32:PATH lines, --drop-port, and the demo's --drop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "door/demo_visit.h"
#include "sysop/node_check.h"
#include "tests/cli/parse_words.h"

namespace brenvix {
namespace {

using testing::OptionsOf;

CommandLine Parse(std::vector<std::string> words) { return testing::ParseWords(words); }

TEST(DropOptions, Door32LinesSpeakTelnetUnlessRaw) {
  struct Row {
    std::string text;
    std::string dropFile;
    bool telnet;
    uint32_t baud;
  };
  const std::vector<Row> rows = {
      {"door32:/bbs/node1/door32.sys", "/bbs/node1/door32.sys", true, 38400},
      {"door32:door32.sys,raw", "door32.sys", false, 38400},
      {"door32:/n/DOOR32.SYS,telnet,baud=115200", "/n/DOOR32.SYS", true, 115200},
  };
  for (const Row& row : rows) {
    CommandLine parsed = Parse({"--com2", row.text});
    ASSERT_TRUE(parsed.run) << row.text << ": " << parsed.message;
    const LineSpec& spec = OptionsOf<DoorOptions>(parsed).com[1];
    EXPECT_EQ(spec.kind, LineKind::kDoor32) << row.text;
    EXPECT_EQ(spec.dropFile, row.dropFile) << row.text;
    EXPECT_EQ(spec.telnet, row.telnet) << row.text;
    EXPECT_EQ(spec.baud, row.baud) << row.text;
  }
}

TEST(DropOptions, BadWordsEndWithStatus2) {
  const std::vector<std::vector<std::string>> rows = {
      {"--com1", "door32:"},
      {"--com1", "door32:/a/door32.sys", "--com2", "door32:/a/door32.sys"},
      {"--drop-port", "0"},
      {"--drop-port", "5"},
      {"--drop-port", "x"},
      {"check", "--drop-port", "9"},
      {"demo", "--drop", "chain.txt"},
  };
  for (const auto& words : rows) {
    CommandLine parsed = Parse(words);
    EXPECT_FALSE(parsed.run) << words.back();
    EXPECT_EQ(parsed.exitStatus, 2) << words.back();
    EXPECT_EQ(parsed.message.rfind("brenvix: ", 0), 0u) << parsed.message;
  }
}

TEST(DropOptions, DropPortForTheVisitAndForTheCheck) {
  EXPECT_EQ(OptionsOf<DoorOptions>(Parse({})).dropPort, 0);
  EXPECT_EQ(OptionsOf<DoorOptions>(Parse({"--com1", "stdio", "--drop-port", "1"})).dropPort, 1);
  CommandLine check = Parse({"check", "--drop-port", "3", "/node"});
  ASSERT_TRUE(check.run) << check.message;
  EXPECT_EQ(OptionsOf<CheckOptions>(check).dropPort, 3);
  EXPECT_EQ(OptionsOf<CheckOptions>(check).dir, "/node");
  // The door's --drop-port holds for the check too, unless the check names its own.
  EXPECT_EQ(OptionsOf<CheckOptions>(Parse({"--drop-port", "2", "check"})).dropPort, 2);
  EXPECT_EQ(
      OptionsOf<CheckOptions>(Parse({"--drop-port", "2", "check", "--drop-port", "4"})).dropPort,
      4);
}

TEST(DropOptions, TheDemoWritesDoorSysUnlessToldDoor32) {
  EXPECT_EQ(OptionsOf<DemoOptions>(Parse({"demo"})).drop, "door.sys");
  CommandLine demo = Parse({"demo", "--listen", "2323", "--drop", "door32"});
  ASSERT_TRUE(demo.run) << demo.message;
  EXPECT_EQ(OptionsOf<DemoOptions>(demo).drop, "door32");
  EXPECT_EQ(OptionsOf<DemoOptions>(demo).listenPort, 2323);
}

TEST(DropOptions, HelpNamesThem) {
  const std::string help = Parse({"--help"}).message;
  EXPECT_NE(help.find("door32:PATH"), std::string::npos) << help;
  EXPECT_NE(help.find("--drop-port"), std::string::npos) << help;
}

}  // namespace
}  // namespace brenvix
