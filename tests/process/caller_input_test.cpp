// The caller's bytes while the door finds out the caller's character set, on every kind of line
// with charset=auto, through the real binary: a key sent on connect is flushed by the marquee as
// on any line, floods during the decision leave the door small, and only keys keep an idle
// caller on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/process/caller_flood.h"
#include "tests/process/door_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
using namespace std::chrono_literals;

// What the shipped socket unit does, without systemd: systemd-socket-activate --accept starts a
// door of its own for every connection, the connection as descriptor 3, with the unit's line.
class ActivatedPool {
 public:
  ActivatedPool(const fs::path& node, const std::string& lineOptions) : port_(FreeLoopbackPort()) {
    activator_ = fork();
    if (activator_ != 0) return;
    if (chdir(node.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    const std::string line = "fd:3,telnet" + lineOptions;
    execlp("systemd-socket-activate", "systemd-socket-activate", "-l", listen.c_str(), "--accept",
           BRENVIX_BINARY, "--node-pool", node.c_str(), "--com1", line.c_str(), "--console", "none",
           "--log", "visit.log", static_cast<char*>(nullptr));
    _exit(127);
  }
  ~ActivatedPool() {
    kill(activator_, SIGTERM);
    waitpid(activator_, nullptr, 0);
  }
  ActivatedPool(const ActivatedPool&) = delete;
  ActivatedPool& operator=(const ActivatedPool&) = delete;

  static bool Available() {
    return std::system("command -v systemd-socket-activate >/dev/null 2>&1") == 0;
  }
  // A caller connected once the activator listens, or -1.
  int Connect() const {
    int fd = -1;
    WaitUntil([&] {
      fd = ConnectLoopback(port_);
      return fd >= 0;
    });
    return fd;
  }
  // A caller connected who has sent `bytes` before the activator even accepts: it is held
  // stopped meanwhile, so on a busy machine the bytes still come before the door starts.
  int ConnectHavingSent(const std::string& bytes) const {
    if (!WaitUntil([&] { return Listening(); })) return -1;
    kill(activator_, SIGSTOP);
    const int fd = ConnectLoopback(port_);
    if (fd >= 0) SendAll(fd, bytes);
    kill(activator_, SIGCONT);
    return fd;
  }
  // The door the activator started for the caller, or 0.
  pid_t Door() const {
    pid_t door = 0;
    WaitUntil([&] {
      std::ifstream children("/proc/" + std::to_string(activator_) + "/task/" +
                             std::to_string(activator_) + "/children");
      return static_cast<bool>(children >> door);
    });
    return door;
  }

 private:
  // Whether a socket listens on the port (state 0A in the kernel's table of TCP sockets).
  bool Listening() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port_);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if ((local + " ").ends_with(wanted) && state == "0A") return true;
    }
    return false;
  }

  uint16_t port_;
  pid_t activator_ = -1;
};

// Where the caller reaches the door from.
enum class Reach { kListenTelnet, kListenRaw, kFd, kActivatedFdTelnet, kStdio };

// A name for a test's parameter.
std::string Tag(Reach reach) {
  switch (reach) {
    case Reach::kListenTelnet:
      return "ListenTelnet";
    case Reach::kListenRaw:
      return "ListenRaw";
    case Reach::kFd:
      return "Fd";
    case Reach::kActivatedFdTelnet:
      return "ActivatedFdTelnetExternal";  // systemd-socket-activate: the plain stage's alone
    case Reach::kStdio:
      return "Stdio";
  }
  return "";
}

// One door with charset=auto forced on its line, and its caller's end of the connection.
// firstBytes reach the line before anything else the caller sends (on a socket pair, before the
// door even starts).
struct AutoDoor {
  DemoNodeDir node;
  std::unique_ptr<DoorProcess> process;  // not for the activated pool: the activator starts it
  std::unique_ptr<ActivatedPool> pool;
  pid_t pid = 0;
  int fd = -1;

  AutoDoor(Reach reach, const std::string& options, const std::string& firstBytes = "") {
    const std::string line = ",charset=auto" + options;
    const std::vector<std::string> rest = {"--console", "none", "--log",
                                           (node.path / "visit.log").string()};
    DoorStart start;
    start.directory = node.path;
    if (reach == Reach::kActivatedFdTelnet) {
      pool = std::make_unique<ActivatedPool>(node.path, line);
      fd = firstBytes.empty() ? pool->Connect() : pool->ConnectHavingSent(firstBytes);
      pid = pool->Door();
      return;
    }
    if (reach == Reach::kListenTelnet || reach == Reach::kListenRaw) {
      start.args = {"--com1", "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) +
                                  (reach == Reach::kListenRaw ? ",raw" : "") + line};
      start.args.insert(start.args.end(), rest.begin(), rest.end());
      process = std::make_unique<DoorProcess>(start);
      pid = process->Pid();
      // "On connect" means before the door takes the call: it is held stopped while the caller
      // connects and sends, so a busy machine cannot let the door's start overtake the bytes.
      if (std::optional<uint16_t> port = process->ListenPort()) {
        kill(pid, SIGSTOP);
        fd = ConnectLoopback(*port);
        if (fd >= 0) SendAll(fd, firstBytes);
        kill(pid, SIGCONT);
      }
      return;
    }
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    fd = pair[0];
    SendAll(fd, firstBytes);
    start.args = {"--com1", (reach == Reach::kStdio ? "stdio" : "fd:3") + line};
    start.args.insert(start.args.end(), rest.begin(), rest.end());
    (reach == Reach::kStdio ? start.stdinFd : start.fd3) = pair[1];
    if (reach == Reach::kStdio) start.stdoutFd = pair[1];
    process = std::make_unique<DoorProcess>(start);
    pid = process->Pid();
    close(pair[1]);
  }
  bool Running() const { return kill(pid, 0) == 0; }
  // Hangs up and waits for the door to end; true when it did.
  bool HangUpAndEnd() {
    if (fd >= 0) close(fd);
    fd = -1;
    if (process) return process->WaitExit() == 0;
    return WaitUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; });
  }
};

// Reads what the door sends until its cursor probe has come; nothing else comes before the
// decision but telnet negotiation.
bool AwaitProbe(int fd) {
  std::string seen;
  return WaitUntil([&] {
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    return seen.find("\x1b[6n") != std::string::npos;
  });
}

class CallerInput : public ::testing::TestWithParam<Reach> {
 protected:
  void SetUp() override {
    if (GetParam() == Reach::kActivatedFdTelnet && !ActivatedPool::Available()) {
      GTEST_SKIP() << "systemd-socket-activate is not installed (apt-get install systemd)";
    }
  }
};

// qterm sends one NUL after its window size on connect, and answers the probe as the UTF-8
// terminal it is, within the marquee's first lap. The NUL, sent before the marquee starts,
// is flushed with the marquee's first flush as on a line of a fixed set: the marquee runs on
// past its first lap (the second lap's first cell is "x ").
TEST_P(CallerInput, AByteSentOnConnectDoesNotStopTheMarquee) {
  AutoDoor door(GetParam(), "", std::string(1, '\0'));
  ASSERT_GE(door.fd, 0);
  ASSERT_TRUE(AwaitProbe(door.fd)) << "no cursor probe";
  // The answer comes back after a caller's round trip over the internet, by when the marquee
  // has started; the pause is that round trip.
  std::this_thread::sleep_for(60ms);
  ASSERT_TRUE(SendAll(door.fd, "\x1b[1;2R"));
  CallerScreen caller(std::exchange(door.fd, -1));
  const auto secondLap = [&] { return caller.Shows(7, 20, "x "); };
  const auto title = TitleShown(caller);
  EXPECT_TRUE(caller.Until([&] { return secondLap() || title(); }));
  EXPECT_TRUE(secondLap()) << "the marquee stopped after its first lap";
  EXPECT_NE(door.node.Log().find("caller's terminal: utf8"), std::string::npos) << door.node.Log();
  caller.Hangup();
  EXPECT_TRUE(door.HangUpAndEnd());
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerInput,
                         ::testing::Values(Reach::kListenTelnet, Reach::kListenRaw, Reach::kFd,
                                           Reach::kActivatedFdTelnet, Reach::kStdio),
                         [](const auto& info) { return Tag(info.param); });

// A caller who floods while the door decides: after the probe's request with ESC [ and endless
// digits (a cursor answer that never ends), or from the first moment with bytes the set would
// change. The door reads no faster than it delivers and holds a few KB at most.
class CallerFlood : public ::testing::TestWithParam<std::tuple<Reach, bool>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Reach::kActivatedFdTelnet && !ActivatedPool::Available()) {
      GTEST_SKIP() << "systemd-socket-activate is not installed (apt-get install systemd)";
    }
  }
};

TEST_P(CallerFlood, DuringTheDecisionLeavesTheDoorSmall) {
  const auto [reach, afterProbe] = GetParam();
  AutoDoor door(reach, "", afterProbe ? "" : "\xC3\xA9");
  ASSERT_GE(door.fd, 0);
  if (afterProbe) {
    ASSERT_TRUE(AwaitProbe(door.fd)) << "no cursor probe";
    ASSERT_TRUE(SendAll(door.fd, "\x1b["));
  }
  const size_t sent = FloodFor(door.fd, afterProbe ? "0123456789" : "\xB0\xB1\xB2 1234567890", 3s);
  EXPECT_GT(sent, 0u);
  ASSERT_TRUE(door.Running());
  const long peak = PeakResidentKb(door.pid);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kResidentLimitKb) << sent << " bytes sent";
  EXPECT_TRUE(door.HangUpAndEnd());
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerFlood,
                         ::testing::Combine(::testing::Values(Reach::kListenTelnet,
                                                              Reach::kActivatedFdTelnet),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return Tag(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "AfterTheProbe" : "FromTheStart");
                         });

// Telnet keep-alives (IAC NOP) every 300 ms are the client's, not the caller's: with a limit of
// 1.2 seconds the silent caller is hung up all the same.
class CallerIdle : public ::testing::TestWithParam<Reach> {
 protected:
  void SetUp() override {
    if (GetParam() == Reach::kActivatedFdTelnet && !ActivatedPool::Available()) {
      GTEST_SKIP() << "systemd-socket-activate is not installed (apt-get install systemd)";
    }
  }
};

TEST_P(CallerIdle, TelnetKeepAlivesDoNotKeepASilentCallerOn) {
  AutoDoor door(GetParam(), ",idle=0.02");
  ASSERT_GE(door.fd, 0);
  const std::string nop = "\xff\xf1";
  bool hungUp = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!hungUp && std::chrono::steady_clock::now() < deadline) {
    hungUp = !SendAll(door.fd, nop);
    // The keep-alive's interval is the behaviour under test; the door's output is read meanwhile.
    const auto next = std::chrono::steady_clock::now() + 300ms;
    while (!hungUp && std::chrono::steady_clock::now() < next) {
      pollfd in{door.fd, POLLIN, 0};
      if (poll(&in, 1, 50) <= 0) continue;
      char buffer[4096];
      hungUp = recv(door.fd, buffer, sizeof buffer, 0) <= 0;
    }
  }
  EXPECT_TRUE(hungUp) << "still on after 20 s of keep-alives";
  EXPECT_TRUE(door.HangUpAndEnd());
  EXPECT_NE(door.node.Log().find("no key from the caller for 0.02 minutes; hung up"),
            std::string::npos)
      << door.node.Log();
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerIdle,
                         ::testing::Values(Reach::kListenTelnet, Reach::kActivatedFdTelnet),
                         [](const auto& info) { return Tag(info.param); });

}  // namespace
}  // namespace brenvix
