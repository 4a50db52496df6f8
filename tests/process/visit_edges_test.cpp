// Whole visits of the real binary at the edges the other visit tests do not reach: what a
// launched program finds and leaves behind, the fourth COM port, a hang-up while the driver
// holds, and a viewer of the node's console that lies about a message's length.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <memory>

#include "node/console_protocol.h"
#include "tests/process/door_process.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

// A visit of the demo node on a socket pair as the standard streams, with the caller's
// drop file naming `port` and the line plugged into that COM port.
struct StdioVisit {
  DemoNodeDir node;
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;

  // doorSendBuffer: the door's SO_SNDBUF, so that a caller who reads nothing soon holds the
  // door's output back.
  explicit StdioVisit(int port = 1, std::vector<std::string> environment = {},
                      int doorSendBuffer = 0) {
    if (port != 1) {
      std::string drop = ReadWholeFile(node.path / "bbs" / "door.sys");
      drop.replace(0, drop.find("\r\n"), "COM" + std::to_string(port) + ":");
      std::ofstream(node.path / "bbs" / "door.sys", std::ios::binary) << drop;
    }
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    if (doorSendBuffer > 0) {
      setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &doorSendBuffer, sizeof doorSendBuffer);
    }
    DoorStart start;
    start.directory = node.path;
    start.args = {"--com" + std::to_string(port),    "stdio", "--console", "none", "--log",
                  (node.path / "visit.log").string()};
    start.stdinFd = start.stdoutFd = pair[1];
    start.environment = std::move(environment);
    door = std::make_unique<DoorProcess>(start);
    close(pair[1]);
    caller = std::make_unique<CallerScreen>(pair[0]);
  }
  // Category 3's first entry starts `prog`, a shell script of the node's own.
  void InstallProgram(const std::string& script) {
    std::ofstream(node.path / "prog") << "#!/bin/sh\n" << script;
    fs::permissions(node.path / "prog", fs::perms::owner_all);
    std::ofstream(node.path / "3exe1.bat", std::ios::binary) << "@ECHO OFF\r\nprog %1 %2\r\n";
  }
};

bool QuicklyToTheMainMenu(CallerScreen& caller) {
  return caller.Until(MarqueeShown(caller)) && caller.EscapeUntil(TitleShown(caller)) &&
         caller.EscapeUntil(MainMenuShown(caller));
}

// A program the caller starts that ends by itself: what the caller received from the launch on
// is checked once the next cycle's marquee shows.
struct ProgramCase {
  std::string name;
  std::string script;
  std::function<void(StdioVisit&)> prepare;
  std::function<void(StdioVisit&, const std::string& fromLaunch)> check;
  // The caller stops reading during the program's output until it has ended and the door has
  // taken the line back: what was still on its way then must not be lost.
  bool callerAway = false;
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

// 64 KiB in lines of letters, no spaces (no text of a screen the test waits for).
std::string LastOutput() {
  std::string bytes;
  while (bytes.size() < 65536) {
    for (int i = 0; i < 62; ++i) bytes.push_back(static_cast<char>('A' + (bytes.size() + i) % 26));
    bytes += "\r\n";
  }
  bytes.resize(65536);
  return bytes;
}

const ProgramCase kProgramCases[] = {
    {"TerminalSizeIs25By80", "stty size\nprintf 'DOOR DONE'\n", nullptr,
     [](StdioVisit&, const std::string& got) {
       EXPECT_NE(got.find("25 80\n"), std::string::npos) << got.substr(0, 200);
     }},
    {"LastOutputArrivesBeforeTheNextScreen", "cat last.txt\nprintf 'DOOR DONE'\n",
     [](StdioVisit& v) {
       std::ofstream(v.node.path / "last.txt", std::ios::binary) << LastOutput();
     },
     [](StdioVisit&, const std::string& got) {
       const size_t at = got.find(LastOutput());
       ASSERT_NE(at, std::string::npos) << got.size() << " bytes after the launch";
       // The next cycle's splash clears the screen: after every byte of the program's.
       EXPECT_NE(got.find("\x1b[2J", at), std::string::npos);
     },
     true},
    {"DeletedTimeSavIsWrittenAgain", "rm -f time.sav\nprintf 'DOOR DONE'\n", nullptr,
     [](StdioVisit& v, const std::string& got) {
       EXPECT_TRUE(v.node.Has("time.sav"));
       EXPECT_EQ(got.find("File not found"), std::string::npos);
       EXPECT_EQ(v.node.Log().find("error"), std::string::npos) << v.node.Log();
     }},
};

class LaunchedProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(LaunchedProgram, EndsAndTheVisitGoesOn) {
  StdioVisit visit(1, {}, GetParam().callerAway ? 4096 : 0);
  visit.InstallProgram(GetParam().script);
  if (GetParam().prepare) GetParam().prepare(visit);
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(QuicklyToTheMainMenu(caller));
  ASSERT_TRUE(ChooseProgram(caller, "3", "1"));
  const size_t launched = caller.Received().size();
  if (GetParam().callerAway) {
    // The caller takes the first 40 KiB and then looks away: the rest fits in the pty, the
    // door's queue and the socket, so the program can end with some of it still in the pty.
    ASSERT_TRUE(caller.Until([&] { return caller.Received().size() >= launched + (40 << 10); }));
    ASSERT_TRUE(WaitUntil([&] {
      return visit.node.Log().find("launch ended") != std::string::npos;
    })) << visit.node.Log();
  }
  // A key sent along with the Enter would make one key text of the two.
  ASSERT_TRUE(caller.Until([&] {
    return caller.Received().find("DOOR DONE", launched) != std::string::npos;
  })) << visit.node.Log();
  // The next cycle has come as far as its marquee: the visit goes on.
  ASSERT_TRUE(caller.EscapeUntil(MarqueeShown(caller)));
  GetParam().check(visit, caller.Received().substr(launched));
  caller.Hangup();
  EXPECT_EQ(visit.door->WaitExit(), 0) << visit.door->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchedProgram, ::testing::ValuesIn(kProgramCases),
                         [](const auto& info) { return info.param.name; });

bool ProcessGone(pid_t pid) {
  return WaitUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; });
}

// The last of the launcher's three signals: a program deaf to SIGHUP and SIGTERM is killed, and
// the visit ends as a lost carrier instead of holding the node for good.
TEST(LaunchedProgramHangUp, IgnoringHupAndTermIsKilledOneGraceLater) {
  StdioVisit visit(1, {"BRENVIX_HANGUP_GRACE_MS=100"});
  visit.InstallProgram(
      "trap '' HUP TERM\n"
      "echo $$ > prog.pid\n"
      "printf 'DOOR READY'\n"
      "while :; do sleep 1; done\n");
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(QuicklyToTheMainMenu(caller));
  ASSERT_TRUE(ChooseProgram(caller, "3", "1"));
  ASSERT_TRUE(caller.Until([&] { return caller.Received().ends_with("DOOR READY"); }));
  const pid_t program = std::stoi(ReadWholeFile(visit.node.path / "prog.pid"));

  caller.Hangup();
  EXPECT_EQ(visit.door->WaitExit(), 0);
  EXPECT_TRUE(ProcessGone(program));
  EXPECT_NE(visit.node.Log().find("exit status " + std::to_string(128 + SIGKILL)),
            std::string::npos)
      << visit.node.Log();
  EXPECT_NE(visit.node.Log().find("carrier lost on COM1"), std::string::npos) << visit.node.Log();
}

// COM4 is the UART at 2E8h on IRQ 3: the marquee goes out through it and the caller's keys come
// in through its interrupt.
TEST(FourthPort, DropFileCom4ReachesTheCallerOnCom4sLine) {
  StdioVisit visit(4);
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(caller.Until(MarqueeShown(caller))) << visit.door->Stderr();
  ASSERT_TRUE(caller.EscapeUntil(TitleShown(caller)));
  caller.Hangup();
  EXPECT_EQ(visit.door->WaitExit(), 0);
  EXPECT_NE(visit.node.Log().find("carrier lost on COM4"), std::string::npos) << visit.node.Log();
}

// Sends noise until the door stops taking it: the driver's ring is full and it holds the line
// back. A stall that outlasts the wait for room counts.
bool NoiseUntilHeldBack(CallerScreen& caller) {
  int small = 4096;
  setsockopt(caller.Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string noise(256, 'z');
  size_t sent = 0;
  while (sent < (16u << 20)) {
    const ssize_t n = send(caller.Fd(), noise.data(), noise.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno != EAGAIN) return false;
    pollfd out{caller.Fd(), POLLOUT, 0};
    if (poll(&out, 1, 500) == 0) return sent >= 1700;
  }
  return false;
}

// XOFF holds the marquee's output, noise fills the driver's ring until it holds the line back,
// and then the caller hangs up: the hang-up is seen at once all the same.
TEST(HangUpWhileHeld, AfterXoffAndNoiseTheDoorEndsWithinTwoSeconds) {
  StdioVisit visit;
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  ASSERT_TRUE(caller.Send("\x13"));
  ASSERT_TRUE(NoiseUntilHeldBack(caller));
  caller.Hangup();
  EXPECT_TRUE(visit.door->WaitExit(std::chrono::seconds(2))) << "still running 2 s after";
  EXPECT_NE(visit.node.Log().find("carrier lost on COM1"), std::string::npos) << visit.node.Log();
}

// Anonymous memory of a process, in KiB.
long AnonymousKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// A viewer that announces a 1 GiB message is cut off before the door holds any of it; the
// visit goes on.
TEST(ConsoleViewerLimit, AGigabyteMessageIsRefusedAndTheVisitGoesOn) {
  StdioVisit visit;
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  std::string why;
  int viewer = -1;
  ASSERT_TRUE(WaitUntil([&] { return (viewer = ConnectConsole(visit.node.path, &why)) >= 0; }))
      << why;
  // A door that stops reading without closing must not hang the test.
  timeval patience{10, 0};
  setsockopt(viewer, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  const long before = AnonymousKiB(visit.door->Pid());
  std::string header = EncodeMessage(kWatchMessage, "");
  header += kKeyMessage;
  header += std::string("\x00\x00\x00\x40", 4);  // 1 << 30, little-endian
  ASSERT_TRUE(SendAll(viewer, header));
  // What follows is sent for as long as the door takes it: a door that waited for the whole
  // message would take it all and grow.
  const std::string chunk(1 << 16, 'k');
  size_t sent = 0;
  while (sent < (64u << 20) && SendAll(viewer, chunk)) sent += chunk.size();
  EXPECT_LT(sent, 64u << 20) << "the door kept reading";
  EXPECT_TRUE(SeesEnd(viewer)) << "the viewer was not disconnected";
  close(viewer);
  EXPECT_LT(AnonymousKiB(visit.door->Pid()) - before, 4096);
  ASSERT_TRUE(caller.EscapeUntil(TitleShown(caller)));
  caller.Hangup();
  EXPECT_EQ(visit.door->WaitExit(), 0);
}

}  // namespace
}  // namespace brenvix
