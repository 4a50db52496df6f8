// `brenvix spy` as a sysop uses it: the door with its own sysop console in one tmux window, the
// spy in another, a scripted caller on a real line; both windows must show the same screen.
#include <gtest/gtest.h>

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
  explicit DoorAndSpy(int doorRows = 25, const std::string& locale = "") {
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
    tmux.Open("spy", 80, 25,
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

}  // namespace
}  // namespace brenvix
