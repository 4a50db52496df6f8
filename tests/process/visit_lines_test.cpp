// Whole visits of the real binary over real lines: a listening socket, the standard streams, a
// socket the BBS hands over; what the caller sees, what is left on disk, how the line ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "tests/process/door_process.h"
#include "tests/support/loopback_port.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

std::vector<std::string> DoorArgs(const std::string& line, const DemoNodeDir& node) {
  return {"--com1", line, "--console", "none", "--log", (node.path / "visit.log").string()};
}

// Starts the door listening on a loopback port and connects the caller to it. receiveBuffer, if
// given, is the caller's SO_RCVBUF, set before connecting so that the window stays small.
std::unique_ptr<DoorProcess> StartListening(const DemoNodeDir& node, const std::string& options,
                                            int& client, int receiveBuffer = 0) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    DoorStart start;
    start.directory = node.path;
    start.args = DoorArgs("listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + options, node);
    auto door = std::make_unique<DoorProcess>(start);
    std::optional<uint16_t> port = door->ListenPort();
    if (!port) {
      // Somebody took the port between our look and the door's bind: try another.
      if (door->Stderr().find("in use") != std::string::npos) continue;
      ADD_FAILURE() << "no listening port reported: " << door->Stderr();
      return door;
    }
    client = ConnectLoopback(*port, receiveBuffer);
    EXPECT_GE(client, 0) << "could not connect to port " << *port;
    return door;
  }
  ADD_FAILURE() << "no free port";
  return nullptr;
}

const std::string kFirstScreen = "\x1b[2J\x1b[34;40m\x1b[12;31fSupport Shareware!\x1b[2J";

TEST(VisitOverListenLine, TitleMenuAndQuitWhereTheCallerSeesThem) {
  DemoNodeDir node;
  int client = -1;
  // CP437 as the screens hold it: the caller's exact bytes, with no probe for the set.
  auto door = StartListening(node, ",raw,charset=cp437", client);
  ASSERT_TRUE(door && client >= 0);
  CallerScreen caller(client);

  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  EXPECT_EQ(caller.Received().substr(0, kFirstScreen.size()), kFirstScreen);
  ASSERT_TRUE(caller.KeepPressingUntil(kAnyKey, TitleShown(caller)));
  EXPECT_TRUE(caller.Shows(11, 24, "Copyright (C) 2026 Brenvix Team."));
  EXPECT_TRUE(caller.Shows(12, 16, kDemoBanner));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  // The visit's files while the caller is at the menu.
  EXPECT_TRUE(node.Has("time.sav"));
  EXPECT_TRUE(node.Has("door.sys"));

  ASSERT_TRUE(QuitFromMainMenu(caller)) << caller.Received().substr(caller.Received().size() - 400);
  EXPECT_EQ(door->WaitExit(), 0);
  EXPECT_FALSE(node.Has("time.sav"));
  EXPECT_FALSE(node.Has("door.sys"));
  EXPECT_TRUE(node.Has("bbs/door.sys"));  // the BBS's own file is not the visit's to remove
  // Everything the door sent arrived before the line closed: the last splash ends the stream.
  EXPECT_TRUE(caller.UntilEnd());
  EXPECT_TRUE(caller.Received().ends_with("Support Shareware!\x1b[2J"));
  EXPECT_NE(node.Log().find("the caller quit"), std::string::npos) << node.Log();
  EXPECT_EQ(node.Log().find("carrier lost"), std::string::npos) << node.Log();
}

TEST(VisitOverListenLine, CallerHangingUpAtTheMenuEndsTheVisitAndKeepsItsFiles) {
  DemoNodeDir node;
  int client = -1;
  auto door = StartListening(node, ",raw", client);
  ASSERT_TRUE(door && client >= 0);
  CallerScreen caller(client);
  ASSERT_TRUE(ReachMainMenu(caller));
  caller.Hangup();

  EXPECT_EQ(door->WaitExit(), 0);
  EXPECT_TRUE(node.Has("time.sav"));
  EXPECT_TRUE(node.Has("door.sys"));
  EXPECT_NE(node.Log().find("carrier lost on COM1"), std::string::npos) << node.Log();
}

TEST(VisitOverListenLine, TelnetCallerWithCrNulAndCrLfEnters) {
  DemoNodeDir node;
  int client = -1;
  auto door = StartListening(node, ",telnet", client);
  ASSERT_TRUE(door && client >= 0);
  CallerScreen caller(client);
  ASSERT_TRUE(ReachMainMenu(caller));
  // Category 3 with CR NUL, back with R and CR LF, then q with a lone CR.
  ASSERT_TRUE(caller.PressUntil("3", [&] { return caller.Shows(23, 49, "3"); }));
  caller.Send(std::string("\r\0", 2));
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  ASSERT_TRUE(caller.PressUntil("r", [&] { return caller.Shows(23, 62, "r"); }));
  caller.Send("\r\n");
  ASSERT_TRUE(caller.Until(MainMenuShown(caller)));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(door->WaitExit(), 0);
}

TEST(VisitOverStandardStreams, CallerOnStdinAndStdout) {
  DemoNodeDir node;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  DoorStart start;
  start.directory = node.path;
  start.args = DoorArgs("stdio,charset=cp437", node);  // a socket: else the set is probed for
  start.stdinFd = start.stdoutFd = pair[1];
  DoorProcess door(start);
  close(pair[1]);
  CallerScreen caller(pair[0]);

  ASSERT_TRUE(ReachMainMenu(caller));
  // Nothing but the program's screens on the caller's stream.
  EXPECT_EQ(caller.Received().substr(0, kFirstScreen.size()), kFirstScreen);
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(door.WaitExit(), 0);
  EXPECT_FALSE(node.Has("time.sav"));
  EXPECT_FALSE(node.Has("door.sys"));
}

TEST(VisitOverHandedOverSocket, QuitLeavesTheConnectionToTheBbs) {
  DemoNodeDir node;
  // The BBS's connection to its caller: bbsSide is what it hands the door as descriptor 3 and
  // keeps for itself.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int callerSide = pair[0], bbsSide = pair[1];
  DoorStart start;
  start.directory = node.path;
  start.args = DoorArgs("fd:3", node);
  start.fd3 = bbsSide;
  DoorProcess door(start);
  CallerScreen caller(callerSide);

  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(door.WaitExit(), 0);
  EXPECT_FALSE(node.Has("time.sav"));
  // DTR stayed raised: the door did not hang up, so the BBS still reaches its caller.
  ASSERT_TRUE(SendAll(bbsSide, "\x1b[2J\x1b[1;1fBack at the BBS"));
  EXPECT_TRUE(caller.Until([&] { return caller.Shows(1, 1, "Back at the BBS"); }));
  close(bbsSide);
}

TEST(VisitOverHandedOverSocket, CallerHangingUpEndsTheVisit) {
  DemoNodeDir node;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  DoorStart start;
  start.directory = node.path;
  start.args = DoorArgs("fd:3", node);
  start.fd3 = pair[1];
  DoorProcess door(start);
  close(pair[1]);
  CallerScreen caller(pair[0]);
  ASSERT_TRUE(ReachMainMenu(caller));
  caller.Hangup();
  EXPECT_EQ(door.WaitExit(), 0);
  EXPECT_TRUE(node.Has("time.sav"));
  EXPECT_TRUE(node.Has("door.sys"));
  EXPECT_NE(node.Log().find("carrier lost on COM1"), std::string::npos) << node.Log();
}

}  // namespace
}  // namespace brenvix

namespace brenvix {
namespace {

using namespace brenvix::testing;

// A door on a handed-over socket whose send buffer is small, so that a caller who stops reading
// holds the door back within a few kilobytes.
struct SmallBufferDoor {
  DemoNodeDir node;
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;
  SmallBufferDoor() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    int small = 4096;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    DoorStart start;
    start.directory = node.path;
    start.args = DoorArgs("fd:3,baud=115200", node);
    start.fd3 = pair[1];
    door = std::make_unique<DoorProcess>(start);
    close(pair[1]);
    caller = std::make_unique<CallerScreen>(pair[0]);
  }
};

// The marquee's laps all have one length; what comes before the first and after the last is
// the same in every visit that is driven alike.
struct MarqueeParts {
  std::string before, after;
  std::vector<std::string> laps;
};

MarqueeParts SplitMarquee(const std::string& stream) {
  MarqueeParts parts;
  const std::string firstCell = "\x1b[7;20f";
  const size_t colour = std::string("\x1b[31;40m").size();
  size_t first = stream.find(firstCell);
  size_t second = first == std::string::npos ? first : stream.find(firstCell, first + 1);
  size_t title = stream.find("\x1b[10;29f");
  if (second == std::string::npos || title == std::string::npos) return parts;
  const size_t start = first - colour, lap = second - first;
  // The title begins with its cursor text, right after the last lap.
  const size_t end = title;
  parts.before = stream.substr(0, start);
  parts.after = stream.substr(end);
  for (size_t at = start; at < end; at += lap) parts.laps.push_back(stream.substr(at, lap));
  return parts;
}

// What a caller who reads all the time gets, side by side with the held visit: its marquee runs
// until the held one's has ended, then it answers every screen alike.
std::string ReadingCallersVisit(SmallBufferDoor& prompt, const std::atomic<size_t>& marqueeEnd) {
  CallerScreen& reference = *prompt.caller;
  if (!reference.Until([&] { return reference.Received().size() >= marqueeEnd.load(); },
                       std::chrono::seconds(60))) {
    return "the reference's marquee never ran as long";
  }
  if (!reference.KeepPressingUntil(kAnyKey, TitleShown(reference))) return "no title";
  if (!reference.PressUntil(kAnyKey, MainMenuShown(reference))) return "no main menu";
  if (!QuitFromMainMenu(reference)) return "no dedication";
  if (prompt.door->WaitExit() != 0) return "the reference's door ended badly";
  reference.UntilEnd();
  return "";
}

TEST(VisitFlowControl, CallerWhoStopsReadingHoldsTheDoorBackAndLosesNothing) {
  SmallBufferDoor held, prompt;
  ASSERT_TRUE(held.caller && prompt.caller);
  std::atomic<size_t> marqueeEnd{SIZE_MAX};
  // Should the held visit fail first, the reading one goes on at once rather than wait.
  struct Release {
    std::atomic<size_t>& end;
    ~Release() {
      if (end == SIZE_MAX) end = 0;
    }
  } release{marqueeEnd};
  auto reading =
      std::async(std::launch::async, [&] { return ReadingCallersVisit(prompt, marqueeEnd); });
  CallerScreen& caller = *held.caller;
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  // Four seconds of the marquee are over 40 KB at this rate. A door that waits for its caller
  // gets no further meanwhile than its buffers hold, and its marquee ends at the end of the lap
  // in which the caller's key comes.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_TRUE(held.door->Running());
  // Reading again, the visit goes on.
  ASSERT_TRUE(caller.KeepPressingUntil(kAnyKey, TitleShown(caller)));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(held.door->WaitExit(), 0);
  caller.UntilEnd();
  MarqueeParts stalled = SplitMarquee(caller.Received());
  ASSERT_GT(stalled.laps.size(), 2u);
  EXPECT_LT(stalled.laps.size() * stalled.laps[0].size(), 40000u);

  marqueeEnd = stalled.before.size() + stalled.laps.size() * stalled.laps[0].size();
  ASSERT_EQ(reading.get(), "");
  MarqueeParts whole = SplitMarquee(prompt.caller->Received());
  EXPECT_EQ(stalled.before, whole.before);
  EXPECT_EQ(stalled.after, whole.after);
  ASSERT_GE(whole.laps.size(), stalled.laps.size());
  for (size_t i = 0; i < stalled.laps.size(); ++i) {
    ASSERT_EQ(stalled.laps[i], whole.laps[i]) << "lap " << i;
  }
  EXPECT_EQ(held.node.Log().find("dropping"), std::string::npos) << held.node.Log();
}

}  // namespace
}  // namespace brenvix

namespace brenvix {
namespace {

using namespace brenvix::testing;

bool ProcessGone(pid_t pid) {
  return WaitUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; });
}

TEST(VisitLaunchedProgram, CallerHangingUpSendsItSighupAndLeavesNoProcess) {
  DemoNodeDir node;
  {
    std::ofstream door(node.path / "hupdoor");
    door << "#!/bin/sh\n"
            "echo $$ > hupdoor.pid\n"
            "trap 'echo hup > hupdoor.hup; exit 0' HUP\n"
            "printf 'DOOR READY'\n"
            "while :; do sleep 0.05; done\n";
  }
  fs::permissions(node.path / "hupdoor", fs::perms::owner_all);
  {
    std::ofstream batch(node.path / "3exe1.bat", std::ios::binary);
    batch << "@ECHO OFF\r\nhupdoor %1 %2\r\n";
  }
  int client = -1;
  DoorStart start;
  start.directory = node.path;
  start.args = DoorArgs("listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + ",raw", node);
  DoorProcess door(start);
  auto port = door.ListenPort();
  ASSERT_TRUE(port) << door.Stderr();
  client = ConnectLoopback(*port);
  ASSERT_GE(client, 0);
  CallerScreen caller(client);
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(ChooseProgram(caller, "3", "1"));
  ASSERT_TRUE(caller.Until([&] { return caller.Received().ends_with("DOOR READY"); }));
  const pid_t program = std::stoi(ReadWholeFile(node.path / "hupdoor.pid"));

  caller.Hangup();
  EXPECT_EQ(door.WaitExit(), 0);
  EXPECT_TRUE(ProcessGone(program));
  EXPECT_EQ(ReadWholeFile(node.path / "hupdoor.hup"), "hup\n");
  EXPECT_NE(node.Log().find("carrier lost on COM1"), std::string::npos) << node.Log();
}

TEST(VisitLaunchedProgram, DemoClockRunsAndTheMenuComesBack) {
  DemoNodeDir node;
  int client = -1;
  auto door = StartListening(node, ",raw", client);
  ASSERT_TRUE(door && client >= 0);
  CallerScreen caller(client);
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(ChooseProgram(caller, "3", "1"));
  // The clock draws until a key; then a new cycle shows the marquee and the title again.
  const size_t launched = caller.Received().size();
  ASSERT_TRUE(caller.Until([&] { return caller.Received().size() > launched + 200; }));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MarqueeShown(caller)));
  ASSERT_TRUE(caller.KeepPressingUntil(kAnyKey, TitleShown(caller)));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(door->WaitExit(), 0);
  EXPECT_NE(node.Log().find("clock"), std::string::npos) << node.Log();
}

}  // namespace
}  // namespace brenvix
