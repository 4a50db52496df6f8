// Visits as people make them: Debian's telnet client as the caller, and `brenvix demo` with its
// local caller on the sysop's terminal, each in an 80x25 tmux window read back with capture-pane.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_window.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

// The title without its trailing blank: tmux drops blanks at the end of a row, and whether
// anything follows the title on its row depends on which lap of the marquee was the last.
const std::string kTitleWords = kTitleText.substr(0, kTitleText.size() - 1);

TEST(VisitInTelnetClientExternal, MenusADoorAndBackThenQuit) {
  if (!OnPath("telnet") || !OnPath("tmux")) GTEST_SKIP() << "needs telnet and tmux";
  DemoNodeDir node;
  DoorStart start;
  start.directory = node.path;
  start.args = {"--com1",    "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                "--console", "none",
                "--log",     (node.path / "visit.log").string()};
  DoorProcess door(start);
  auto port = door.ListenPort();
  ASSERT_TRUE(port) << door.Stderr();
  TmuxWindow telnet("telnet 127.0.0.1 " + std::to_string(*port));

  ASSERT_TRUE(telnet.Until([&] { return telnet.Shows(7, 20, "B "); })) << telnet.Screen();
  auto title = [&] {
    return telnet.Shows(10, 29, kTitleWords) && telnet.Shows(22, 24, kAnyKeyText);
  };
  ASSERT_TRUE(telnet.PressUntil("Escape", title)) << telnet.Screen();
  auto mainMenu = [&] { return telnet.Shows(23, 31, kMainPrompt.substr(0, 16)); };
  ASSERT_TRUE(telnet.PressUntil("Escape", mainMenu)) << telnet.Screen();
  EXPECT_TRUE(telnet.Shows(22, 16, kDemoBanner)) << telnet.Screen();
  EXPECT_TRUE(telnet.ShowsAnywhere("M A I N   M E N U")) << telnet.Screen();

  // Category 3, the clock, a key back to a new cycle.
  ASSERT_TRUE(telnet.PressUntil("3", [&] { return telnet.Shows(23, 49, "3"); }));
  telnet.Keys("Enter");
  ASSERT_TRUE(telnet.Until([&] { return telnet.Shows(23, 18, kCategoryPrompt.substr(0, 25)); }))
      << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("1", [&] { return telnet.Shows(23, 62, "1"); }));
  telnet.Keys("Enter");
  ASSERT_TRUE(telnet.Until([&] { return telnet.ShowsAnywhere("T H E   C L O C K"); }))
      << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("Escape", [&] { return telnet.Shows(7, 20, "B "); }))
      << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("Escape", title)) << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("Escape", mainMenu)) << telnet.Screen();

  ASSERT_TRUE(telnet.PressUntil("q", [&] { return telnet.Shows(23, 49, "q"); }));
  telnet.Keys("Enter");
  EXPECT_EQ(door.WaitExit(), 0) << telnet.Screen();
  EXPECT_FALSE(node.Has("time.sav"));
  EXPECT_FALSE(node.Has("door.sys"));
  EXPECT_NE(node.Log().find("the caller quit"), std::string::npos) << node.Log();
}

TEST(DemoInTerminalExternal, MarqueeTitleMenuAndQuitOnTheSysopScreen) {
  if (!OnPath("tmux")) GTEST_SKIP() << "needs tmux";
  const TempDir scratchDir("demo-test");
  const fs::path& scratch = scratchDir.path();
  const fs::path status = scratch / "status";
  TmuxWindow demo(ShellQuote(BRENVIX_BINARY) + " demo 2>" +
                  ShellQuote((scratch / "stderr").string()) + "; echo $? > " +
                  ShellQuote(status.string()) + "; sleep 60");

  // The marquee's frame stands on rows 7 to 15 of the local screen.
  ASSERT_TRUE(demo.Until([&] { return demo.Shows(7, 20, "B "); })) << demo.Screen();
  // The title waits with the local screen scrolled up by one row.
  ASSERT_TRUE(demo.PressUntil("Escape", [&] {
    return demo.Shows(9, 29, kTitleWords) && demo.Shows(23, 24, kAnyKeyText);
  })) << demo.Screen();
  // The main menu: the screen file, then banner and prompt on rows 21 and 22 after the scroll.
  auto mainMenu = [&] {
    return demo.ShowsAnywhere("M A I N   M E N U") && demo.Shows(21, 16, kDemoBanner) &&
           demo.Shows(22, 31, kMainPrompt.substr(0, 16)) &&
           demo.ShowsAnywhere("** Demo Caller **");  // the StatusLine, last of the screen
  };
  ASSERT_TRUE(demo.PressUntil("Escape", mainMenu)) << demo.Screen();

  demo.Keys("Q");
  demo.Keys("Enter");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(status) && fs::file_size(status) > 0; }))
      << demo.Screen();
  EXPECT_EQ(ReadWholeFile(status), "0\n");
}

// Ended, or ended and not yet reaped by whoever it was left to.
bool ProcessEnded(pid_t pid) {
  return WaitUntil([&] {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  });
}

// A local caller's program has the sysop's terminal, keyboard included; when the door is killed
// with SIGKILL it goes, and so does its child that ignores SIGHUP and SIGTERM.
TEST(DemoInTerminalExternal, ALocalProgramReadsTheKeyboardAndGoesWithAKilledDoor) {
  if (!OnPath("tmux")) GTEST_SKIP() << "needs tmux";
  const fs::path node = LayOutDemoNode();  // its door.sys is a local caller's (COM0:)
  {
    std::ofstream program(node / "asking");
    program << "#!/bin/sh\n"
               "trap '' HUP\n"
               "sh -c 'trap \"\" HUP TERM; echo $$ > child.pid; exec sleep 1000' &\n"
               "echo $$ > program.pid\n"
               "printf 'TYPE A WORD: '\n"
               "read word\n"
               "echo \"GOT $word\"\n"
               "while :; do sleep 0.05; done\n";
  }
  fs::permissions(node / "asking", fs::perms::owner_all);
  std::ofstream(node / "3exe1.bat", std::ios::binary) << "@ECHO OFF\r\nasking %1 %2\r\n";
  TmuxWindow door("cd " + ShellQuote(node.string()) + " && sh -c 'echo $$ > door.pid; exec " +
                  ShellQuote(BRENVIX_BINARY) + " --log visit.log'; sleep 60");
  ASSERT_TRUE(door.Until([&] { return door.Shows(7, 20, "B "); })) << door.Screen();
  ASSERT_TRUE(door.PressUntil("Escape", [&] { return door.ShowsAnywhere(kTitleWords); }));
  ASSERT_TRUE(door.PressUntil("Escape", [&] { return door.Shows(21, 16, kDemoBanner); }))
      << door.Screen();
  // The local screen does not echo a choice: each is typed whole, with its Enter.
  ASSERT_TRUE(door.PressUntil("3 Enter", [&] { return door.ShowsAnywhere("Return To Menu"); }))
      << door.Screen();
  ASSERT_TRUE(door.PressUntil("1 Enter", [&] { return door.ShowsAnywhere("TYPE A WORD:"); }))
      << door.Screen();
  door.Keys("hello");
  door.Keys("Enter");
  EXPECT_TRUE(door.Until([&] { return door.ShowsAnywhere("GOT hello"); })) << door.Screen();

  const pid_t doorPid = std::stoi(ReadWholeFile(node / "door.pid"));
  const pid_t program = std::stoi(ReadWholeFile(node / "program.pid"));
  const pid_t child = std::stoi(ReadWholeFile(node / "child.pid"));
  kill(doorPid, SIGKILL);
  EXPECT_TRUE(ProcessEnded(program));
  EXPECT_TRUE(ProcessEnded(child));
  kill(child, SIGKILL);  // in case it lived on
  std::error_code ignored;
  fs::remove_all(node, ignored);
}

}  // namespace
}  // namespace brenvix
