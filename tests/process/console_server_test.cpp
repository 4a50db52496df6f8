// The console each running door offers in its node directory, seen from a scripted viewer while
// a scripted caller makes a visit over a real line to the real binary.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>

#include "pc/keyboard.h"
#include "seat/sysop_keys.h"
#include "tests/process/door_process.h"
#include "tests/seat/console_viewer.h"
#include "tests/support/tmux_window.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

const std::string kAltH = std::string("\0\x23", 2);
const std::string kF9 = std::string("\0\x43", 2);
const std::string kF10 = std::string("\0\x44", 2);

// A door on a loopback listen line with no sysop terminal, and its caller connected.
struct WatchedDoor {
  DemoNodeDir node;
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;

  WatchedDoor() {
    for (int attempt = 0; attempt < 5 && !caller; ++attempt) {
      DoorStart start;
      start.directory = node.path;
      start.args = {"--com1",    "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + ",raw",
                    "--console", "none",
                    "--log",     (node.path / "visit.log").string()};
      door = std::make_unique<DoorProcess>(start);
      std::optional<uint16_t> port = door->ListenPort();
      if (!port) continue;
      const int fd = ConnectLoopback(*port);
      if (fd >= 0) caller = std::make_unique<CallerScreen>(fd);
    }
  }
  fs::path Socket() const { return node.path / kConsoleSocketName; }
};

std::string Dump(const ConsoleViewer& viewer) {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row)
    text += std::to_string(row) + ":" + viewer.Row(row) + "\n";
  return text;
}

// Where the local console puts each screen's words (its rows differ from the caller's in
// places: the menus' footers are the sysop's rows 22-24).
TEST(NodeConsole, ViewerSeesEveryScreenOfTheVisitAsTheConsoleHasIt) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  ConsoleViewer viewer(d.node.path);
  ASSERT_TRUE(viewer.Connected());
  CallerScreen& caller = *d.caller;

  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  EXPECT_TRUE(viewer.Until([&] { return viewer.RowHas(7, "B "); })) << viewer.Row(7);
  ASSERT_TRUE(caller.KeepPressingUntil(kAnyKey, TitleShown(caller)));
  EXPECT_TRUE(viewer.Until([&] {
    return viewer.RowHas(9, kTitleText) && viewer.RowHas(23, kAnyKeyText);
  })) << Dump(viewer);
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  EXPECT_TRUE(viewer.Until([&] {
    return viewer.RowHas(21, kDemoBanner) && viewer.RowHas(22, kMainPrompt) &&
           viewer.RowHas(23, "Demo Caller ** Springfield, USA **");
  })) << Dump(viewer);
  ASSERT_TRUE(caller.PressUntil("2", [&] { return caller.Shows(23, 49, "2"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  EXPECT_TRUE(viewer.Until([&] { return viewer.RowHas(22, kCategoryPrompt); })) << Dump(viewer);
  EXPECT_TRUE(
      viewer.Until([&] { return viewer.Status() && viewer.Status()->screen == "category 2"; }));
  ASSERT_TRUE(caller.PressUntil("q", [&] { return caller.Shows(23, 62, "q"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(DedicationShown(caller)));
  EXPECT_TRUE(
      viewer.Until([&] { return viewer.Shows(kDedication1) && viewer.Shows(kDedication3); }));
  EXPECT_EQ(d.door->WaitExit(), 0);
  // The visit's end closes every viewer and takes the socket away.
  EXPECT_TRUE(viewer.Until([&] { return viewer.Ended(); }));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.Socket())));
  EXPECT_NE(d.node.Log().find("console: a viewer attached"), std::string::npos) << d.node.Log();
}

TEST(NodeConsole, AKeyFromTheViewerAnswersTheTitleScreen) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  ConsoleViewer viewer(d.node.path);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  ASSERT_TRUE(caller.KeepPressingUntil(kAnyKey, TitleShown(caller)));
  // The caller types nothing more: the sysop answers for them.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool menu = false;
  while (!menu && std::chrono::steady_clock::now() < deadline) {
    viewer.Key(" ");
    menu = caller.Until(MainMenuShown(caller), std::chrono::milliseconds(2500));
  }
  EXPECT_TRUE(menu);
  EXPECT_TRUE(
      viewer.Until([&] { return viewer.Status() && viewer.Status()->screen == "main menu"; }));
}

TEST(NodeConsole, HangUpKeyEndsTheVisitAsALostCarrier) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  ConsoleViewer viewer(d.node.path);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  viewer.Key(kAltH);
  EXPECT_TRUE(caller.UntilEnd());
  EXPECT_EQ(d.door->WaitExit(), 0);
  // The carrier-loss ending keeps the visit's files, as after a caller's own hang-up.
  EXPECT_TRUE(d.node.Has("time.sav"));
  EXPECT_TRUE(d.node.Has("door.sys"));
  const std::string log = d.node.Log();
  EXPECT_NE(log.find("sysop: hung the caller up"), std::string::npos) << log;
  EXPECT_NE(log.find("hung up by the sysop"), std::string::npos) << log;
  EXPECT_NE(log.find("carrier lost"), std::string::npos) << log;
  // The hang-up key itself never reached the program as a key.
  EXPECT_EQ(log.find("visit ended: the caller quit"), std::string::npos) << log;
}

// The minutes as the local console's status line shows them (" ** 60" at its end; the menu's
// last line end has scrolled it up to row 23).
int StatusRowMinutes(const ConsoleViewer& viewer) {
  const std::string row = viewer.Row(23);
  const auto at = row.rfind("** ");
  if (at == std::string::npos) return -1000;
  try {
    return std::stoi(row.substr(at + 3));
  } catch (const std::exception&) {
    return -1000;
  }
}

TEST(NodeConsole, MoreAndFewerMinutesShowAtOnceAndInTheNextCycle) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  // A program that returns at once, so that the next cycle charges the minutes again.
  {
    std::ofstream bat(d.node.path / "1exe1.bat", std::ios::binary | std::ios::trunc);
    bat << "@ECHO OFF\r\nREM back at once\r\n";
  }
  ConsoleViewer viewer(d.node.path);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(viewer.Until([&] { return StatusRowMinutes(viewer) > 0; })) << viewer.Row(23);
  const int before = StatusRowMinutes(viewer);
  ASSERT_TRUE(
      viewer.Until([&] { return viewer.Status() && !viewer.Status()->minutesLeft.empty(); }));
  const int published = std::stoi(viewer.Status()->minutesLeft);

  viewer.Key(kF9);
  viewer.Key(kF9);
  viewer.Key(kF10);  // +5 +5 -5: 5 more in all
  EXPECT_TRUE(viewer.Until([&] {
    return viewer.Status() && viewer.Status()->minutesLeft == std::to_string(published + 5) &&
           viewer.Status()->sysopNote == "-5 minutes";
  })) << (viewer.Status() ? viewer.Status()->minutesLeft : "");

  ASSERT_TRUE(caller.PressUntil("1", [&] { return caller.Shows(23, 49, "1"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  ASSERT_TRUE(caller.PressUntil("1", [&] { return caller.Shows(23, 62, "1"); }));
  caller.Send("\r");
  // The program returns, the next cycle charges the minutes and the marquee runs again.
  ASSERT_TRUE(caller.Until(
      [&] { return caller.Received().find("Calling the system now") != std::string::npos; }));
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  ASSERT_TRUE(caller.KeepPressingUntil(kAnyKey, TitleShown(caller)));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  // The viewer has read nothing meanwhile: what it holds first is the old menu.
  viewer.Until([&] { return viewer.RowHas(22, kMainPrompt) && StatusRowMinutes(viewer) > before; });
  // Five more than before, less the minute the clock may have turned meanwhile.
  const int after = StatusRowMinutes(viewer);
  EXPECT_TRUE(after == before + 5 || after == before + 4) << before << " then " << after;
  EXPECT_NE(d.node.Log().find("sysop: +5 minutes"), std::string::npos) << d.node.Log();
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(d.door->WaitExit(), 0);
}

// A viewer in a process of its own that reads for a while, then stalls until it is killed.
// Forked before the test starts a thread of its own.
pid_t StartStallingViewer(const fs::path& node) {
  const pid_t viewer = fork();
  if (viewer == 0) {
    ConsoleViewer v(node);
    v.Until([&] { return v.Frames() >= 3; });
    pause();
    _exit(0);
  }
  return viewer;
}

// The same visit, key for key: everything from the title screen on (the marquee's laps depend
// on when the first key arrives). A viewer, when there is one, is killed at the main menu.
std::string ScriptedVisit(WatchedDoor& d, pid_t viewer) {
  if (!d.caller) return "no caller";
  CallerScreen& caller = *d.caller;
  if (!caller.Until(MarqueeShown(caller))) return "no marquee";
  if (!caller.KeepPressingUntil(kAnyKey, TitleShown(caller))) return "no title";
  const size_t titleAt = caller.Received().rfind("\x1b[2J");
  if (!caller.PressUntil(kAnyKey, MainMenuShown(caller))) return "no menu";
  if (viewer > 0) {
    kill(viewer, SIGKILL);
    waitpid(viewer, nullptr, 0);
  }
  if (!caller.PressUntil("3", [&] { return caller.Shows(23, 49, "3"); })) return "no echo";
  caller.Send("\r");
  if (!caller.Until(CategoryMenuShown(caller))) return "no category";
  if (!caller.PressUntil("r", [&] { return caller.Shows(23, 62, "r"); })) return "no r";
  caller.Send("\r");
  if (!caller.Until(MainMenuShown(caller))) return "no menu again";
  if (!QuitFromMainMenu(caller)) return "no quit";
  caller.UntilEnd();
  d.door->WaitExit();
  return caller.Received().substr(titleAt);
}

// The two visits run side by side, each in its own node.
TEST(NodeConsole, AViewerKilledMidVisitChangesNothingTheCallerGets) {
  WatchedDoor aloneDoor, watchedDoor;
  const pid_t viewer = StartStallingViewer(watchedDoor.node.path);
  ASSERT_GT(viewer, 0);
  auto aloneRun = std::async(std::launch::async, [&] { return ScriptedVisit(aloneDoor, -1); });
  const std::string watched = ScriptedVisit(watchedDoor, viewer);
  const std::string alone = aloneRun.get();
  ASSERT_GT(alone.size(), 1000u) << alone;
  EXPECT_EQ(watched, alone);
}

TEST(NodeConsole, TheSocketIsTheOwnersOnlyAndGoneAfterTheVisit) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  ConsoleViewer viewer(d.node.path);
  ASSERT_TRUE(viewer.Connected());
  struct stat info {};
  ASSERT_EQ(lstat(d.Socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());

  if (geteuid() == 0) {
    // With the mode widened by hand, another user still gets nothing: the door checks who is
    // on the other end.
    ASSERT_EQ(chmod(d.Socket().c_str(), 0666), 0);
    ASSERT_EQ(chmod(d.node.path.c_str(), 0755), 0);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      std::string why;
      const int fd = ConnectConsole(d.node.path, &why);
      if (fd < 0) _exit(errno == EACCES ? 8 : 4);
      const std::string ask = EncodeMessage(kWatchMessage, "");
      // The door may have closed the connection already: a write then fails, it must not kill.
      [[maybe_unused]] ssize_t w = send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
      char byte = 0;
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 10000) <= 0) _exit(5);
      const ssize_t got = read(fd, &byte, 1);
      // Closed at once without a byte: an end of stream, or a reset for the request left unread.
      _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0
            : got < 0                                    ? 7
                                                         : 6);  // closed at once, not one byte sent
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(viewer.Until([&] {
      return d.node.Log().find("console: refused a viewer of user 65534") != std::string::npos;
    })) << d.node.Log();
  }
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(d.door->WaitExit(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.Socket())));
}

TEST(NodeConsole, ASecondDoorOnABusyNodeLeavesTheFirstDoorsConsoleAlone) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  // The node is held: a second door is refused before it touches anything, the socket included.
  DoorStart start;
  start.directory = d.node.path;
  start.args = {"--com1", "none",  "--console",
                "none",   "--log", (d.node.path / "second.log").string()};
  DoorProcess second(start);
  EXPECT_EQ(second.WaitExit(), 2);
  EXPECT_FALSE(fs::exists(d.node.path / "second.log"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(d.Socket())));  // the first door's is untouched
  ASSERT_TRUE(caller.KeepPressingUntil(kAnyKey, TitleShown(caller)));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(d.door->WaitExit(), 0);
}

TEST(NodeConsole, ASocketThatCannotBeMadeLeavesTheVisitAlone) {
  // A node whose path is too long for a UNIX socket's address.
  DemoNodeDir outer;
  const fs::path node = outer.path / std::string(120, 'n');
  fs::create_directory(node);
  for (const fs::directory_entry& entry : fs::directory_iterator(outer.path)) {
    if (entry.path() != node)
      fs::copy(entry.path(), node / entry.path().filename(), fs::copy_options::recursive);
  }
  DoorStart start;
  start.directory = node;
  start.args = {"--com1", "none", "--console", "none", "--log", (node / "visit.log").string()};
  DoorProcess door(start);
  EXPECT_EQ(door.WaitExit(), 0);  // nothing plugged into COM1: the visit ends as a lost carrier
  const std::string log = ReadWholeFile(node / "visit.log");
  EXPECT_NE(log.find("console: not offered: the path " + (node / "brenvix.sock").string() +
                     " is too long"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("visit ended: carrier lost"), std::string::npos) << log;
}

// Connections that never say a word: every slot is taken for a moment, then given back.
TEST(NodeConsoleLimits, SilentConnectionsLoseTheirSlotsAndAViewerGetsIn) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  ASSERT_TRUE(d.caller->Until(MarqueeShown(*d.caller)));
  std::vector<int> silent;
  std::string why;
  for (int n = 0; n < 16; ++n) {
    const int fd = ConnectConsole(d.node.path, &why);
    ASSERT_GE(fd, 0) << why;
    silent.push_back(fd);
  }
  ConsoleViewer refused(d.node.path);  // after them in the queue: all slots are theirs
  EXPECT_TRUE(refused.Until([&] { return refused.Ended(); }));
  EXPECT_FALSE(refused.Status());
  // In time each is closed: the next viewer is served.
  size_t closed = 0;
  EXPECT_TRUE(WaitUntil([&] {
    for (int& fd : silent) {
      pollfd in{fd, POLLIN, 0};
      char byte = 0;
      if (fd >= 0 && poll(&in, 1, 0) == 1 && read(fd, &byte, 1) == 0) {
        close(fd);
        fd = -1;
        ++closed;
      }
    }
    return closed == silent.size();
  }));
  for (const int fd : silent) {
    if (fd >= 0) close(fd);
  }
  ConsoleViewer viewer(d.node.path);
  EXPECT_TRUE(viewer.Until([&] { return viewer.Status().has_value(); }));
  EXPECT_NE(d.node.Log().find("console: dropped a connection that said nothing for 3 s"),
            std::string::npos)
      << d.node.Log();
}

// A program that runs until the test lets it go (3exe1 in the node).
void InstallWaitingProgram(const DemoNodeDir& node) {
  {
    std::ofstream program(node.path / "waiting");
    program << "#!/bin/sh\n"
               "printf 'PROGRAM RUNS'\n"
               "while [ ! -e release ]; do sleep 0.02; done\n";
  }
  fs::permissions(node.path / "waiting", fs::perms::owner_all);
  std::ofstream batch(node.path / "3exe1.bat", std::ios::binary);
  batch << "@ECHO OFF\r\nwaiting %1 %2\r\n";
}

// A viewer who types on while the program runs: the PC's type-ahead buffer keeps a few dozen
// keys for the next menu, the rest are lost and said so once.
TEST(NodeConsoleLimits, KeysTypedDuringALaunchAreBoundedAndTheRestLogged) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  InstallWaitingProgram(d.node);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(ChooseProgram(caller, "3", "1"));
  ASSERT_TRUE(caller.Until([&] { return caller.Received().ends_with("PROGRAM RUNS"); }));
  ConsoleViewer viewer(d.node.path);
  ASSERT_TRUE(viewer.Until([&] { return viewer.Status().has_value(); }));
  constexpr int kTyped = 1000;
  for (int n = 0; n < kTyped; ++n) viewer.Key("x");
  // The help key's note comes back once every key before it has been taken.
  viewer.Key(std::string("\0\x3b", 2));
  ASSERT_TRUE(viewer.Until([&] { return viewer.Status()->sysopNote == kSysopHelpLine; }));
  std::ofstream(d.node.path / "release");
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  caller.Hangup();
  EXPECT_EQ(d.door->WaitExit(), 0);
  const std::string log = d.node.Log();
  const std::string dropped =
      "local keys dropped: " + std::to_string(kTyped - static_cast<int>(kTypeAheadKeys));
  EXPECT_NE(log.find(dropped), std::string::npos) << log;
  EXPECT_EQ(log.find("local keys dropped:"), log.rfind("local keys dropped:")) << log;
}

// A flood of keys at a menu, which takes keys as they come: lost keys are logged, but not once
// for every key the menu takes between them.
TEST(NodeConsoleLimits, AKeyFloodAtAMenuIsLoggedAtMostOnceAWhile) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ConsoleViewer viewer(d.node.path);
  ASSERT_TRUE(viewer.Until([&] { return viewer.Status().has_value(); }));
  for (int n = 0; n < 20000; ++n) viewer.Key("x");
  viewer.Key(std::string("\0\x3b", 2));
  ASSERT_TRUE(viewer.Until([&] { return viewer.Status()->sysopNote == kSysopHelpLine; }));
  caller.Hangup();
  EXPECT_EQ(d.door->WaitExit(), 0);
  const std::string log = d.node.Log();
  size_t lines = 0;
  for (size_t at = log.find("local keys dropped: "); at != std::string::npos;
       at = log.find("local keys dropped: ", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LE(lines, 2u) << log;  // the flood takes well under 10 s: one line, or two across a limit
}

TEST(NodeList, ABusyNodeShowsItsCallerAndScreenAnIdleOneSaysIdle) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  DemoNodeDir idle;
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ConsoleViewer viewer(d.node.path);
  ASSERT_TRUE(
      viewer.Until([&] { return viewer.Status() && viewer.Status()->screen == "main menu"; }));
  const std::string list =
      CommandOutput(std::string(BRENVIX_BINARY) + " nodes '" + d.node.path.string() + "' '" +
                    idle.path.string() + "' 2>&1");
  std::vector<std::string> lines;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\n', at);
    lines.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << list;
  EXPECT_TRUE(lines[0].starts_with("NODE")) << list;
  EXPECT_NE(lines[1].find("busy"), std::string::npos) << list;
  EXPECT_NE(lines[1].find("Demo Caller"), std::string::npos) << list;
  EXPECT_NE(lines[1].find("Springfield, USA"), std::string::npos) << list;
  EXPECT_NE(lines[1].find("main menu"), std::string::npos) << list;
  EXPECT_NE(lines[1].find(" 60 ") == std::string::npos ? lines[1].find(" 59 ") : 0,
            std::string::npos)
      << list;
  EXPECT_NE(lines[2].find("idle"), std::string::npos) << list;
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(d.door->WaitExit(), 0);
}

// A program on the caller's line that draws a screen, sends `bulk` more bytes, reads three keys
// and says what it got (3exe2 in the node).
void InstallTalkingProgram(const DemoNodeDir& node, int bulk) {
  {
    std::ofstream program(node.path / "talking");
    program << "#!/bin/sh\n"
               "printf '\\033[2J\\033[5;10H\\033[1;33mGUESS A NUMBER\\033[0m\\r\\n'\n"
               "head -c "
            << bulk
            << " /dev/zero | tr '\\0' 'x'\n"
               "printf 'READY\\r\\n'\n"
               "got=$(head -c 3)\n"
               "printf 'GOT %s\\r\\n' \"$got\"\n"
               "while [ ! -e release ]; do sleep 0.02; done\n";
  }
  fs::permissions(node.path / "talking", fs::perms::owner_all);
  std::ofstream batch(node.path / "3exe2.bat", std::ios::binary);
  batch << "@ECHO OFF\r\ntalking %1 %2\r\n";
}

// The spy's side of a launch: the program's own bytes, as the caller got them, and typing at its
// screen reaches it as the caller's would, sysop keys still the sysop's.
TEST(NodeConsole, AViewerGetsALaunchedProgramsBytesAndTypesToIt) {
  WatchedDoor d;
  ASSERT_TRUE(d.caller);
  InstallTalkingProgram(d.node, 0);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ConsoleViewer viewer(d.node.path);
  ASSERT_TRUE(viewer.Until([&] { return viewer.Status().has_value(); }));
  EXPECT_EQ(viewer.ProgramsBegun(), 0);
  ASSERT_TRUE(ChooseProgram(caller, "3", "2"));
  ASSERT_TRUE(caller.Until([&] { return caller.Received().ends_with("READY\r\n"); }));
  ASSERT_TRUE(viewer.Until([&] { return viewer.ProgramBytes().ends_with("READY\r\n"); }))
      << viewer.ProgramBytes();
  EXPECT_EQ(viewer.ProgramsBegun(), 1);
  EXPECT_TRUE(viewer.ProgramBytes().starts_with("\x1b[2J\x1b[5;10H\x1b[1;33mGUESS A NUMBER"))
      << viewer.ProgramBytes();
  EXPECT_TRUE(caller.Received().ends_with(viewer.ProgramBytes()));

  viewer.ProgramKey(kF9);  // the sysop's, not the program's
  ASSERT_TRUE(viewer.Until([&] { return viewer.Status()->sysopNote == "+5 minutes"; }));
  for (const char* key : {"h", "i", "!"}) viewer.ProgramKey(key);
  ASSERT_TRUE(caller.Until([&] { return caller.Received().ends_with("GOT hi!\r\n"); }))
      << caller.Received().substr(caller.Received().size() - 40);
  ASSERT_TRUE(viewer.Until([&] { return viewer.ProgramBytes().ends_with("GOT hi!\r\n"); }));
  std::ofstream(d.node.path / "release");
  ASSERT_TRUE(viewer.Until([&] { return viewer.ProgramsEnded() == 1; }));
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  caller.Hangup();
  EXPECT_EQ(d.door->WaitExit(), 0);
}

// The caller's bytes from the program's first to its last words, with or without viewers: one
// that reads all along and one that has stopped reading while the program floods its caller.
std::string ProgramVisit(bool watched) {
  WatchedDoor d;
  if (!d.caller) return "no caller";
  InstallTalkingProgram(d.node, 600 * 1024);
  CallerScreen& caller = *d.caller;
  if (!ReachMainMenu(caller)) return "no menu";
  std::unique_ptr<ConsoleViewer> reading, stalled;
  if (watched) {
    reading = std::make_unique<ConsoleViewer>(d.node.path);
    stalled = std::make_unique<ConsoleViewer>(d.node.path);
    if (!reading->Until([&] { return reading->Status().has_value(); })) return "no viewer";
  }
  const size_t launchAt = caller.Received().size();
  if (!ChooseProgram(caller, "3", "2")) return "no choice";
  if (!caller.Until([&] { return caller.Received().ends_with("READY\r\n"); })) return "no ready";
  if (watched && !reading->Until([&] { return reading->ProgramBytes().ends_with("READY\r\n"); }))
    return "the reading viewer fell behind";
  caller.Send("abc");
  if (!caller.Until([&] { return caller.Received().ends_with("GOT abc\r\n"); })) return "no got";
  std::ofstream(d.node.path / "release");
  if (!caller.Until(MarqueeShown(caller))) return "no marquee";
  const std::string received = caller.Received();
  caller.Hangup();
  d.door->WaitExit();
  // From the program's first byte (the menu's echoes before it depend on how keys were pressed).
  const size_t start = received.find("\x1b[2J\x1b[5;10H", launchAt);
  const size_t end = received.find("GOT abc\r\n", launchAt);
  if (start == std::string::npos || end == std::string::npos) return "no program";
  return received.substr(start, end - start);
}

TEST(NodeConsole, ALaunchedProgramsCallerGetsTheSameBytesWatchedOrNot) {
  const std::string alone = ProgramVisit(false);
  const std::string watched = ProgramVisit(true);
  ASSERT_GT(alone.size(), 600u * 1024) << alone.substr(0, 200);
  EXPECT_TRUE(watched == alone) << watched.size() << " bytes watched, " << alone.size()
                                << " alone: " << watched.substr(0, 200);
}

}  // namespace
}  // namespace brenvix
