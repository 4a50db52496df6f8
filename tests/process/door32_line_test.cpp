// door32:PATH with the real binary: the BBS answers the caller on loopback, writes DOOR32.SYS
// naming the socket, and starts the door with that socket inherited; a DOOR32.SYS or descriptor
// that is wrong stops the door with status 2 before anything runs. And --drop-port, for a BBS
// that writes port 0 for a door it runs on stdio.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/process/door_process.h"
#include "tests/support/tmux_window.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

// A BBS's telnet server with one caller connected: the caller's end and the BBS's end.
struct AnsweredCall {
  int caller = -1;
  int bbs = -1;
  AnsweredCall() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(listener);
      return;
    }
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      bbs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
  }
  ~AnsweredCall() {
    if (bbs >= 0) close(bbs);
  }
};

std::vector<std::string> Door32Args(const DemoNodeDir& node, const std::string& options = "") {
  return {"--com1",    "door32:" + (node.path / "bbs" / "door32.sys").string() + options,
          "--console", "none",
          "--log",     (node.path / "visit.log").string()};
}

struct HandOverCase {
  const char* name;
  std::string options;
  bool telnet;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class Door32HandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(Door32HandOver, TheInheritedSocketCarriesAWholeVisit) {
  DemoNodeDir node;
  UseDemoDoor32(node.path, 2, 3);
  AnsweredCall call;
  ASSERT_GE(call.bbs, 0);
  DoorStart start;
  start.directory = node.path;
  start.args = Door32Args(node, GetParam().options);
  start.fd3 = call.bbs;
  DoorProcess door(start);
  CallerScreen caller(call.caller);

  ASSERT_TRUE(ReachMainMenu(caller)) << door.Stderr();
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(door.WaitExit(), 0) << door.Stderr();
  EXPECT_FALSE(node.Has("time.sav"));
  EXPECT_FALSE(node.Has("door32.sys"));  // the copy, gone with the visit
  EXPECT_EQ(caller.Received().find('\xff') != std::string::npos, GetParam().telnet);
  EXPECT_NE(node.Log().find("COM1 fd 3"), std::string::npos) << node.Log();
}

INSTANTIATE_TEST_SUITE_P(Door32Line, Door32HandOver,
                         ::testing::Values(HandOverCase{"TelnetByDefault", "", true},
                                           HandOverCase{"Telnet", ",telnet", true},
                                           HandOverCase{"Raw", ",raw", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What descriptor 3 is when the door starts.
enum class Fd3 { kNothing, kFile, kListeningSocket, kUnconnectedSocket };

struct RefusalCase {
  const char* name;
  std::string door32;  // the file's bytes; empty: no file
  Fd3 fd3;
  std::string fault;
};

int OpenFd3(Fd3 kind, const fs::path& node) {
  switch (kind) {
    case Fd3::kNothing:
      return -1;
    case Fd3::kFile:
      return open((node / "bbsnum.cfg").c_str(), O_RDONLY | O_CLOEXEC);
    case Fd3::kListeningSocket: {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      EXPECT_EQ(listen(fd, 4), 0);
      return fd;
    }
    case Fd3::kUnconnectedSocket:
      return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  return -1;
}

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Door32Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Door32Refusal, OneLineNamesTheFaultAndNothingRuns) {
  const RefusalCase& c = GetParam();
  DemoNodeDir node;
  UseDemoDoor32(node.path, 2, 3);
  const fs::path drop = node.path / "bbs" / "door32.sys";
  if (c.door32.empty()) {
    fs::remove(drop);
  } else {
    std::ofstream(drop, std::ios::binary | std::ios::trunc) << c.door32;
  }
  const int file = OpenFd3(c.fd3, node.path);
  DoorStart start;
  start.directory = node.path;
  start.args = Door32Args(node);
  start.fd3 = file;
  DoorProcess door(start);
  EXPECT_EQ(door.WaitExit(), 2);
  const std::string said = door.Stderr();
  EXPECT_NE(said.find(c.fault), std::string::npos) << said;
  EXPECT_EQ(said.rfind("brenvix: --com1 door32:", 0), 0u) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;      // one line
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;  // the file's bytes never raw
  EXPECT_FALSE(node.Has("time.sav"));
  EXPECT_FALSE(node.Has("visit.log"));
  if (file >= 0) close(file);
}

INSTANTIATE_TEST_SUITE_P(
    Door32Line, Door32Refusal,
    ::testing::Values(
        RefusalCase{"NoFile", "", Fd3::kNothing,
                    "door32.sys: cannot read it: No such file or directory"},
        // A number far above what a test runner leaves open.
        RefusalCase{"ClosedDescriptor", "2\r\n999\r\n38400\r\n", Fd3::kNothing,
                    ": descriptor 999 (line 2) is not open in this process"},
        RefusalCase{"NoSocket", "2\r\n3\r\n38400\r\n", Fd3::kFile,
                    "descriptor 3 (line 2) is no socket"},
        RefusalCase{"ListeningSocket", "2\r\n3\r\n38400\r\n", Fd3::kListeningSocket,
                    "descriptor 3 (line 2) is a listening socket, not a caller's connection"},
        RefusalCase{"SocketWithNoPeer", "2\r\n3\r\n38400\r\n", Fd3::kUnconnectedSocket,
                    "descriptor 3 (line 2) is a socket with no caller on it"},
        RefusalCase{"HandleNoNumber", "2\r\nsock3\r\n38400\r\n", Fd3::kNothing,
                    "the handle \"sock3\" on line 2 is no descriptor number"},
        // The file's text is quoted as the PC shows it: ESC as its arrow glyph.
        RefusalCase{"HandleWithEscapes",
                    "2\r\n\x1b[2J\x9b"
                    "31m\r\n38400\r\n",
                    Fd3::kNothing,
                    "the handle \"\u2190[2J\u00a2"
                    "31m\" on line 2 is no descriptor number"},
        RefusalCase{"UnknownCommType", "telnet\r\n3\r\n38400\r\n", Fd3::kNothing,
                    "comm type \"telnet\" on line 1 is none of 0, 1 and 2"},
        RefusalCase{"OneLine", "2\r\n", Fd3::kNothing, "it holds no handle on line 2"},
        RefusalCase{"LfOnly", "2\n3\n38400\n", Fd3::kNothing, "its lines end with LF alone"}),
    [](const auto& info) { return std::string(info.param.name); });

// Comm types 0 and 1 plug COM1 into nothing: with no keyboard either, the visit has nobody.
TEST(Door32Line, LocalAndSerialCallersPlugNothingIn) {
  for (int commType : {0, 1}) {
    DemoNodeDir node;
    UseDemoDoor32(node.path, commType, 1);
    DoorStart start;
    start.directory = node.path;
    start.args = Door32Args(node);
    DoorProcess door(start);
    EXPECT_EQ(door.WaitExit(), 0) << door.Stderr();
    EXPECT_EQ(node.Log().find("COM1 fd"), std::string::npos) << node.Log();
    if (commType == 0) {
      EXPECT_NE(door.Stderr().find("No caller's line and no local keyboard"), std::string::npos)
          << door.Stderr();
    }
  }
}

// A BBS that runs the door on stdio and writes "COM0:STDIO": --drop-port 1 makes the caller on
// the standard streams a remote caller on COM1.
TEST(DropPort, AStdioDoorWithPortZeroServesItsCaller) {
  DemoNodeDir node;
  std::string doorSys = ReadWholeFile(node.path / "bbs" / "door.sys");
  doorSys.replace(0, doorSys.find("\r\n"), "COM0:STDIO");
  std::ofstream(node.path / "bbs" / "door.sys", std::ios::binary | std::ios::trunc) << doorSys;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  DoorStart start;
  start.directory = node.path;
  start.args = {"--com1", "stdio", "--drop-port", "1", "--log", (node.path / "visit.log").string()};
  start.stdinFd = pair[1];
  start.stdoutFd = pair[1];
  DoorProcess door(start);
  close(pair[1]);
  CallerScreen caller(pair[0]);
  ASSERT_TRUE(ReachMainMenu(caller)) << door.Stderr();
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(door.WaitExit(), 0) << door.Stderr();
  EXPECT_FALSE(node.Has("time.sav"));
}

TEST(DropPort, WithoutItThatCallerIsLocalAndGetsNothing) {
  DemoNodeDir node;
  std::string doorSys = ReadWholeFile(node.path / "bbs" / "door.sys");
  doorSys.replace(0, doorSys.find("\r\n"), "COM0:STDIO");
  std::ofstream(node.path / "bbs" / "door.sys", std::ios::binary | std::ios::trunc) << doorSys;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  DoorStart start;
  start.directory = node.path;
  // cp437: a stdio socket is otherwise probed for its set as it opens, before the drop file.
  start.args = {"--com1", "stdio,charset=cp437", "--log", (node.path / "visit.log").string()};
  start.stdinFd = pair[1];
  start.stdoutFd = pair[1];
  DoorProcess door(start);
  close(pair[1]);
  CallerScreen caller(pair[0]);
  EXPECT_EQ(door.WaitExit(), 0) << door.Stderr();
  EXPECT_NE(door.Stderr().find("No caller's line and no local keyboard"), std::string::npos);
  caller.UntilEnd();
  EXPECT_EQ(caller.Received(), "");
}

// The demo playing a BBS that hands its telnet caller over through DOOR32.SYS, as a sysop
// would try it: `brenvix demo --listen PORT --drop door32` and a telnet client.
TEST(Door32LineExternal, TheDemoHandsATelnetClientOverThroughDoor32Sys) {
  if (!OnPath("telnet") || !OnPath("tmux")) GTEST_SKIP() << "needs telnet and tmux";
  DoorStart start;
  start.directory = fs::temp_directory_path();
  start.args = {"demo", "--listen", std::to_string(FreeLoopbackPort()), "--drop", "door32"};
  DoorProcess door(start);
  auto port = door.ListenPort();
  ASSERT_TRUE(port) << door.Stderr();
  TmuxWindow telnet("telnet 127.0.0.1 " + std::to_string(*port));
  ASSERT_TRUE(telnet.PressUntil("", "B ")) << telnet.Screen();  // the marquee's frame
  ASSERT_TRUE(telnet.PressUntil("Escape", kAnyKeyText)) << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("Escape", kMainPrompt.substr(0, 16))) << telnet.Screen();
  // The bulletins' "Your Record" reads the caller from the door32.sys the menu copied.
  ASSERT_TRUE(telnet.PressUntil("2", "Quit  2")) << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("Enter", "Return To Menu")) << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("3", "Quit 3")) << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("Enter", "Your Record")) << telnet.Screen();
  EXPECT_TRUE(telnet.PressUntil("", "Name ............ Demo Caller (Demo)")) << telnet.Screen();
  EXPECT_TRUE(telnet.PressUntil("", "Line ............ telnet at 38400")) << telnet.Screen();
  // The bulletin's key, the marquee's and the title's.
  ASSERT_TRUE(telnet.EscapeUntil(kMainPrompt.substr(0, 16))) << telnet.Screen();
  ASSERT_TRUE(telnet.PressUntil("q", "Quit  q")) << telnet.Screen();
  telnet.Keys("Enter");
  EXPECT_EQ(door.WaitExit(), 0) << door.Stderr() << telnet.Screen();
  EXPECT_NE(door.Stderr().find("demo BBS waiting for a caller"), std::string::npos);
}

}  // namespace
}  // namespace brenvix
