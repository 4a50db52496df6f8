// `brenvix spy` as a sysop uses it: the door with its own sysop console in one tmux window, the
// spy in another, a scripted caller on a real line; both windows must show the same screen.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tests/process/door_process.h"
#include "tests/support/tmux_window.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

struct DoorAndSpy {
  DemoNodeDir node;
  Tmux tmux{"spy"};
  std::unique_ptr<CallerScreen> caller;

  // locale: the sysop's LC_ALL for both windows ("": as the tests run).
  explicit DoorAndSpy(int doorRows = 25, const std::string& locale = "", int spyRows = 25,
                      int spyColumns = 80) {
    const uint16_t port = FreeLoopbackPort();
    const std::string env = locale.empty() ? "" : "LC_ALL=" + locale + " ";
    const std::string door =
        "cd " + ShellQuote(node.path.string()) + " && " + env + ShellQuote(BRENVIX_BINARY) +
        " --com1 listen:127.0.0.1:" + std::to_string(port) +
        ",raw --console tty --log visit.log 2>stderr;" + " echo $? > status; sleep 60";
    tmux.Open("door", 80, doorRows, door);
    int fd = -1;
    WaitUntil([&] { return (fd = ConnectLoopback(port)) >= 0; });
    if (fd >= 0) caller = std::make_unique<CallerScreen>(fd);
    WaitUntil([&] { return fs::exists(node.path / "brenvix.sock"); });
    tmux.Open("spy", spyColumns, spyRows,
              env + ShellQuote(BRENVIX_BINARY) + " spy " + ShellQuote(node.path.string()) + " 2>" +
                  ShellQuote((node.path / "spy.err").string()) + "; sleep 60");
  }
  // Both windows show the same rows (and something is on them).
  bool Same() {
    const auto door = tmux.Rows("door", 25);
    const auto spy = tmux.Rows("spy", 25);
    bool any = false;
    for (const auto& row : door) any = any || row.find_first_not_of(' ') != std::string::npos;
    return any && door == spy;
  }
  std::string Both() {
    std::string text = "door:\n";
    for (const auto& row : tmux.Rows("door", 25)) text += row + "\n";
    text += "spy:\n";
    for (const auto& row : tmux.Rows("spy", 25)) text += row + "\n";
    return text;
  }
};

TEST(SpyExternal, ShowsWhatTheDoorsOwnConsoleShowsAtEveryScreen) {
  if (!OnPath("tmux")) GTEST_SKIP() << "needs tmux";
  DoorAndSpy d;
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  ASSERT_TRUE(caller.KeepPressingUntil(kAnyKey, TitleShown(caller)));
  EXPECT_TRUE(WaitUntil([&] { return d.tmux.ShowsAnywhere("door", kAnyKeyText) && d.Same(); }))
      << d.Both();
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  EXPECT_TRUE(WaitUntil([&] {
    return d.tmux.ShowsAnywhere("door", "** Demo Caller **") && d.Same();
  })) << d.Both();
  // The sysop answers the menu from the spy: category 3 and Enter, typed there.
  d.tmux.Keys("spy", "3");
  ASSERT_TRUE(caller.Until([&] { return caller.Shows(23, 49, "3"); }));
  d.tmux.Keys("spy", "Enter");
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  EXPECT_TRUE(WaitUntil([&] {
    return d.tmux.ShowsAnywhere("door", kCategoryPrompt.substr(0, 20)) && d.Same();
  })) << d.Both();
  // Ctrl-] leaves the node; the visit goes on without the spy.
  d.tmux.Keys("spy", "C-]");
  EXPECT_TRUE(WaitUntil([&] {
    return ReadWholeFile(d.node.path / "spy.err").find("the visit goes on") != std::string::npos;
  }));
  ASSERT_TRUE(caller.PressUntil("q", [&] { return caller.Shows(23, 62, "q"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(DedicationShown(caller)));
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(d.node.path / "status") == "0\n"; }));
  EXPECT_EQ(d.node.Log().find("carrier lost"), std::string::npos) << d.node.Log();
}

TEST(SpyExternal, AltHAtTheDoorsOwnConsoleHangsTheCallerUp) {
  if (!OnPath("tmux")) GTEST_SKIP() << "needs tmux";
  DoorAndSpy d;
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  d.tmux.Keys("door", "M-h");
  EXPECT_TRUE(caller.UntilEnd());
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(d.node.path / "status") == "0\n"; }));
  EXPECT_TRUE(d.node.Has("time.sav"));
  EXPECT_TRUE(d.node.Has("door.sys"));
  EXPECT_NE(d.node.Log().find("hung up by the sysop"), std::string::npos) << d.node.Log();
  // The spy ends with the visit and says so.
  EXPECT_TRUE(WaitUntil([&] {
    return ReadWholeFile(d.node.path / "spy.err").find("has ended") != std::string::npos;
  }));
}

// xterm's default in a UTF-8 locale sends Alt-H as "è" (C3 A8): from the door's own console
// and from a spy alike, it hangs the caller up and never reaches the program.
TEST(SpyExternal, AltHAsEightBitMetaHangsTheCallerUpFromEitherConsole) {
  if (!OnPath("tmux")) GTEST_SKIP() << "needs tmux";
  for (const char* window : {"door", "spy"}) {
    SCOPED_TRACE(window);
    DoorAndSpy d(25, "C.UTF-8");
    ASSERT_TRUE(d.caller);
    CallerScreen& caller = *d.caller;
    ASSERT_TRUE(ReachMainMenu(caller));
    // The spy is up (its status row shows) before the key is typed there.
    ASSERT_TRUE(WaitUntil([&] { return d.Same(); })) << d.Both();
    d.tmux.Keys(window, "-H c3 a8");
    EXPECT_TRUE(caller.UntilEnd());
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(d.node.path / "status") == "0\n"; }));
    EXPECT_NE(d.node.Log().find("hung up by the sysop"), std::string::npos) << d.node.Log();
    EXPECT_EQ(caller.Received().find("\x8a"), std::string::npos);  // no "è" echoed at the menu
  }
}

// With a 26th row the door's own console has the sysop's status row; F9 and F1 show there at once.
TEST(SpyExternal, TheDoorsStatusRowShowsMoreMinutesAndTheKeysAtOnce) {
  if (!OnPath("tmux")) GTEST_SKIP() << "needs tmux";
  DoorAndSpy d(26);
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  auto statusRow = [&] { return d.tmux.Rows("door", 26)[25]; };
  ASSERT_TRUE(WaitUntil([&] {
    return statusRow().find("Demo Caller, Springfield, USA | main menu | ") != std::string::npos;
  })) << statusRow();
  const std::string before = statusRow();
  const int minutes = std::stoi(before.substr(before.find("main menu | ") + 12));
  d.tmux.Keys("door", "F9");
  EXPECT_TRUE(WaitUntil([&] {
    return statusRow().find(std::to_string(minutes + 5) + " min left | +5 minutes") !=
           std::string::npos;
  })) << statusRow();
  d.tmux.Keys("door", "F1");
  EXPECT_TRUE(WaitUntil([&] { return statusRow().find("Alt-H hang up") != std::string::npos; }))
      << statusRow();
  // Neither key reached the program: the menu still waits with nothing typed after its prompt.
  EXPECT_TRUE(caller.Shows(23, 49, " "));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(d.node.path / "status") == "0\n"; }));
}

// A program on the caller's line that draws a screen of its own, reads three keys and says what
// it got, then waits for the test (3exe2 in the node).
void InstallGuessingProgram(const DemoNodeDir& node) {
  {
    std::ofstream program(node.path / "guessing");
    program << "#!/bin/sh\n"
               "printf '\\033[2J\\033[5;10H\\033[1;33mGUESS A NUMBER\\033[0m'\n"
               "got=$(head -c 3)\n"
               "printf '\\033[7;10HGOT %s' \"$got\"\n"
               "while [ ! -e release ]; do sleep 0.02; done\n";
  }
  fs::permissions(node.path / "guessing", fs::perms::owner_all);
  std::ofstream batch(node.path / "3exe2.bat", std::ios::binary);
  batch << "@ECHO OFF\r\nguessing %1 %2\r\n";
}

// While a program runs for the caller the spy shows its screen (drawn by a terminal emulator),
// typing there reaches the program, and F2 switches to the PC's screen and back.
TEST(SpyExternal, ShowsALaunchedProgramsScreenTypesToItAndF2ShowsThePcs) {
  if (!OnPath("tmux")) GTEST_SKIP() << "needs tmux";
  DoorAndSpy d(25, "", 26);
  ASSERT_TRUE(d.caller);
  InstallGuessingProgram(d.node);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(ChooseProgram(caller, "3", "2"));
  auto spyRow = [&](int row) { return d.tmux.Rows("spy", 26)[row - 1]; };
  auto spyShows = [&](int row, int column, const std::string& text) {
    return spyRow(row).substr(0, column - 1 + text.size()).ends_with(text) &&
           spyRow(row).size() >= column - 1 + text.size();
  };
  EXPECT_TRUE(WaitUntil([&] {
    return spyShows(5, 10, "GUESS A NUMBER") &&
           spyRow(26).find("program | F2 PC screen") != std::string::npos;
  })) << d.Both()
      << spyRow(26);
  d.tmux.Keys("spy", "h");
  d.tmux.Keys("spy", "i");
  d.tmux.Keys("spy", "!");
  EXPECT_TRUE(caller.Until([&] { return caller.Shows(7, 10, "GOT hi!"); }));
  EXPECT_TRUE(WaitUntil([&] { return spyShows(7, 10, "GOT hi!"); })) << d.Both();
  d.tmux.Keys("spy", "F2");
  EXPECT_TRUE(WaitUntil([&] {
    return d.tmux.ShowsAnywhere("spy", "Calling") &&
           spyRow(26).find("PC | F2 program") != std::string::npos;
  })) << d.Both()
      << spyRow(26);
  d.tmux.Keys("spy", "F2");
  EXPECT_TRUE(WaitUntil([&] { return spyShows(7, 10, "GOT hi!"); })) << d.Both();
  std::ofstream(d.node.path / "release");
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  // The program has ended: the spy is back on the PC's screen.
  EXPECT_TRUE(WaitUntil([&] {
    return spyRow(26).find("F2") == std::string::npos && !d.tmux.ShowsAnywhere("spy", "GOT hi!");
  })) << d.Both()
      << spyRow(26);
  caller.Hangup();
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(d.node.path / "status") == "0\n"; }));
}

// A terminal smaller than the PC's screen shows part of it, and the spy says so on its last row.
TEST(SpyExternal, OnATerminalSmallerThan80x25TheSpySaysTheScreenIsCut) {
  if (!OnPath("tmux")) GTEST_SKIP() << "needs tmux";
  DoorAndSpy d(25, "", 20, 60);
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  EXPECT_TRUE(WaitUntil([&] {
    return d.tmux.Rows("spy", 20)[19].starts_with(" 60x20 terminal, smaller than 80x25: cut |");
  })) << d.Both();
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(d.node.path / "status") == "0\n"; }));
}

}  // namespace
}  // namespace brenvix
