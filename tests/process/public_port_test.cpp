// The door on a public port, attacked the way the internet would: the real binary on real
// loopback lines, fed floods, noise, over-long telnet sequences, silence and signals. Each visit
// must end by itself, stay small, and leave nothing running.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "line/line_form.h"
#include "node/node_lock.h"
#include "tests/process/caller_flood.h"
#include "tests/process/door_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

std::vector<std::string> DoorArgs(const std::string& line, const DemoNodeDir& node) {
  return {"--com1", line, "--console", "none", "--log", (node.path / "visit.log").string()};
}

// A door on a loopback listen line with its caller connected; receiveBuffer, if given, is the
// caller's SO_RCVBUF, set before connecting.
struct ListeningDoor {
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;

  ListeningDoor(const DemoNodeDir& node, const std::string& options, int receiveBuffer = 0) {
    for (int attempt = 0; attempt < 5 && !caller; ++attempt) {
      DoorStart start;
      start.directory = node.path;
      start.args =
          DoorArgs("listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + options, node);
      door = std::make_unique<DoorProcess>(start);
      std::optional<uint16_t> port = door->ListenPort();
      if (!port) {
        if (door->Stderr().find("in use") != std::string::npos) continue;
        ADD_FAILURE() << "no listening port reported: " << door->Stderr();
        return;
      }
      const int client = ConnectLoopback(*port, receiveBuffer);
      if (client < 0) {
        ADD_FAILURE() << "could not connect to port " << *port;
        return;
      }
      caller = std::make_unique<CallerScreen>(client);
    }
  }
};

bool ProcessGone(pid_t pid) {
  return WaitUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; });
}

// A telnet caller who toggles an option without end and never reads what comes back: every
// toggle is answered, and the answers must not pile up.
TEST(PublicPortMemory, TelnetToggleFloodFromACallerWhoNeverReadsStaysSmall) {
  DemoNodeDir node;
  ListeningDoor held(node, "", 4096);
  ASSERT_TRUE(held.caller);
  const std::string toggles = "\xff\xfd\x03\xff\xfe\x03\xff\xfb\x01\xff\xfc\x01";
  FloodFor(held.caller->Fd(), toggles, std::chrono::seconds(5));
  ASSERT_TRUE(held.door->Running());
  const long peak = PeakResidentKb(held.door->Pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kResidentLimitKb);
  held.caller->Hangup();
  EXPECT_EQ(held.door->WaitExit(), 0);
}

// The same for a caller who floods plain bytes (echoed at a menu) and never reads.
TEST(PublicPortMemory, NoiseFloodFromACallerWhoNeverReadsStaysSmall) {
  DemoNodeDir node;
  // cp437: the bound on what the set's probe holds is another test's subject.
  ListeningDoor held(node, ",raw,charset=cp437", 4096);
  ASSERT_TRUE(held.caller);
  FloodFor(held.caller->Fd(), "1234567890", std::chrono::seconds(4));
  ASSERT_TRUE(held.door->Running());
  const long peak = PeakResidentKb(held.door->Pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kResidentLimitKb);
  held.caller->Hangup();
  EXPECT_EQ(held.door->WaitExit(), 0);
}

// How the caller reaches the door in the hang-up cases.
enum class Reach { kListenRaw, kListenTelnet, kStdio, kFd };

struct Door {
  DemoNodeDir node;
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;
};

void StartDoor(Door& d, Reach reach, const std::string& extra = "") {
  if (reach == Reach::kListenRaw || reach == Reach::kListenTelnet) {
    ListeningDoor listening(d.node, (reach == Reach::kListenRaw ? ",raw" : "") + extra);
    d.door = std::move(listening.door);
    d.caller = std::move(listening.caller);
    return;
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  DoorStart start;
  start.directory = d.node.path;
  if (reach == Reach::kStdio) {
    start.args = DoorArgs("stdio" + extra, d.node);
    start.stdinFd = pair[1];
    start.stdoutFd = pair[1];
  } else {
    start.args = DoorArgs("fd:3" + extra, d.node);
    start.fd3 = pair[1];
  }
  d.door = std::make_unique<DoorProcess>(start);
  close(pair[1]);
  d.caller = std::make_unique<CallerScreen>(pair[0]);
}

class PublicPortHangUp : public ::testing::TestWithParam<Reach> {};

// The caller's XOFF holds the echo of a key; more noise fills the driver's ring until it holds
// the line back; then the caller hangs up. The visit ends as a lost carrier all the same.
TEST_P(PublicPortHangUp, AfterXoffAndNoiseEndsTheVisit) {
  Door d;
  StartDoor(d, GetParam());
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(caller.Send("\x13"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(caller.Send("1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(caller.Send(std::string(1700, 'z')));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  caller.Hangup();
  EXPECT_EQ(d.door->WaitExit(), 0);
  EXPECT_NE(d.node.Log().find("visit ended: carrier lost"), std::string::npos) << d.node.Log();
  EXPECT_TRUE(d.node.Has("time.sav"));
}

std::string ReachName(const ::testing::TestParamInfo<Reach>& info) {
  switch (info.param) {
    case Reach::kListenRaw:
      return "ListenRaw";
    case Reach::kListenTelnet:
      return "ListenTelnet";
    case Reach::kStdio:
      return "Stdio";
    case Reach::kFd:
      return "Fd";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Lines, PublicPortHangUp,
                         ::testing::Values(Reach::kListenRaw, Reach::kListenTelnet, Reach::kStdio,
                                           Reach::kFd),
                         ReachName);

// A program for 3exe1 that ignores SIGHUP and leaves a child of its own, which ignores SIGHUP
// and SIGTERM, running in the background; both write their process numbers. The child is
// started through `childStart` (say "setsid ", a session of its own) when given.
void InstallStubbornDoor(const DemoNodeDir& node, bool endsAtOnce,
                         const std::string& childStart = "") {
  {
    std::ofstream door(node.path / "stubborn");
    door << "#!/bin/sh\n"
            "trap '' HUP\n"
         << childStart
         << "sh -c 'trap \"\" HUP TERM; echo $$ > stubborn-child.pid; exec sleep 1000' &\n"
            "echo $$ > stubborn.pid\n"
            "while [ ! -s stubborn-child.pid ]; do sleep 0.02; done\n"
            "printf 'DOOR READY'\n";
    if (!endsAtOnce) door << "while :; do sleep 0.05; done\n";
  }
  fs::permissions(node.path / "stubborn", fs::perms::owner_all);
  std::ofstream batch(node.path / "3exe1.bat", std::ios::binary);
  batch << "@ECHO OFF\r\nstubborn %1 %2\r\n";
}

pid_t PidFrom(const DemoNodeDir& node, const std::string& file) {
  std::string text = ReadWholeFile(node.path / file);
  return text.empty() ? -1 : std::stoi(text);
}

// A caller at the main menu who starts the stubborn program (3exe1) and sees it running.
bool CallerRunsStubbornDoor(CallerScreen& caller) {
  return ReachMainMenu(caller) && ChooseProgram(caller, "3", "1") &&
         caller.Until([&] { return caller.Received().ends_with("DOOR READY"); });
}

const std::string kGoodbye = "           Call again soon when you can stay longer!";

struct SignalCase {
  int signal;
  const char* logged;
};

class PublicPortSignal : public ::testing::TestWithParam<SignalCase> {};

// At a menu: the caller gets the goodbye, the log says why, the exit status is 0.
TEST_P(PublicPortSignal, AtTheMenuEndsTheVisitAsALostCarrier) {
  Door d;
  StartDoor(d, Reach::kListenRaw);
  ASSERT_TRUE(d.caller);
  ASSERT_TRUE(ReachMainMenu(*d.caller));
  kill(d.door->Pid(), GetParam().signal);
  EXPECT_EQ(d.door->WaitExit(), 0);
  d.caller->UntilEnd();
  EXPECT_NE(d.caller->Received().find(kGoodbye), std::string::npos);
  const std::string log = d.node.Log();
  EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
  EXPECT_NE(log.find("visit ended: carrier lost"), std::string::npos) << log;
  EXPECT_TRUE(d.node.Has("time.sav"));
}

// During a launch: the program (which ignores SIGHUP) and its background child are stopped,
// and the visit ends.
TEST_P(PublicPortSignal, DuringALaunchStopsTheProgramAndEndsTheVisit) {
  Door d;
  InstallStubbornDoor(d.node, false);
  StartDoor(d, Reach::kListenRaw);
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(CallerRunsStubbornDoor(caller));
  const pid_t program = PidFrom(d.node, "stubborn.pid");
  const pid_t child = PidFrom(d.node, "stubborn-child.pid");
  ASSERT_GT(program, 0);
  ASSERT_GT(child, 0);
  kill(d.door->Pid(), GetParam().signal);
  EXPECT_EQ(d.door->WaitExit(), 0);
  EXPECT_TRUE(ProcessGone(program));
  EXPECT_TRUE(ProcessGone(child));
  EXPECT_NE(d.node.Log().find(GetParam().logged), std::string::npos) << d.node.Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, PublicPortSignal,
                         ::testing::Values(SignalCase{SIGHUP, "hang-up signal (SIGHUP)"},
                                           SignalCase{SIGTERM, "termination signal (SIGTERM)"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.signal == SIGHUP ? "Sighup" : "Sigterm");
                         });

// A stdio door's SIGHUP is how many BBSes say the caller has gone.
TEST(PublicPortSignalStdio, SighupEndsAStdioVisitWithStatusZero) {
  Door d;
  StartDoor(d, Reach::kStdio);
  ASSERT_TRUE(d.caller);
  ASSERT_TRUE(ReachMainMenu(*d.caller));
  kill(d.door->Pid(), SIGHUP);
  EXPECT_EQ(d.door->WaitExit(), 0);
  EXPECT_NE(d.node.Log().find("visit ended: carrier lost"), std::string::npos) << d.node.Log();
}

// Nothing a visit started outlives it.
TEST(PublicPortLeftovers, ABackgroundChildOfAProgramEndsWithItsLaunch) {
  Door d;
  InstallStubbornDoor(d.node, true);
  StartDoor(d, Reach::kListenRaw);
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(ChooseProgram(caller, "3", "1"));
  // The program ends at once; the next cycle starts with the marquee.
  ASSERT_TRUE(
      caller.Until([&] { return caller.Received().find("DOOR READY") != std::string::npos; }));
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  const pid_t child = PidFrom(d.node, "stubborn-child.pid");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ProcessGone(child));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, TitleShown(caller)));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(d.door->WaitExit(), 0);
}

// Ended, or ended and not yet reaped by whoever it was left to: either way it holds nothing.
bool ProcessEnded(pid_t pid) {
  return WaitUntil([&] {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    return name != std::string::npos && stat.compare(name, 3, ") Z") == 0;
  });
}

std::string FdTarget(pid_t pid, int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
}

pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name + 1));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The processes that still hold a pty whose master has closed: its slave's name is gone (and
// may be some new pty's by now), so their descriptors read "NAME (deleted)".
std::vector<pid_t> HoldersOfClosedPty(const std::string& device) {
  std::vector<pid_t> holders;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
      if (fs::read_symlink(fd.path(), error) == device + " (deleted)") {
        holders.push_back(std::stoi(name));
        break;
      }
    }
  }
  return holders;
}

// kill -9 of the door, as a BBS that started it may do, with no service manager to sweep up:
// the program, its child that ignores a hang-up and SIGTERM, and the pty they hold all go,
// whether the child stayed in the program's session or made one of its own.
class PublicPortKilledDoor : public ::testing::TestWithParam<const char*> {};

TEST_P(PublicPortKilledDoor, TakesTheProgramItsChildAndTheirPtyAlong) {
  Door d;
  InstallStubbornDoor(d.node, false, GetParam());
  StartDoor(d, Reach::kListenRaw);
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(CallerRunsStubbornDoor(caller));
  const pid_t program = PidFrom(d.node, "stubborn.pid");
  const pid_t child = PidFrom(d.node, "stubborn-child.pid");
  ASSERT_GT(program, 0);
  ASSERT_GT(child, 0);
  const std::string pty = FdTarget(child, 1);  // its input is /dev/null, as in the background
  ASSERT_TRUE(pty.starts_with("/dev/pts/")) << pty;
  const pid_t between = ParentOf(program);  // the door, or what it launches programs under
  kill(d.door->Pid(), SIGKILL);
  d.door->WaitExit();
  EXPECT_TRUE(ProcessEnded(program));
  EXPECT_TRUE(ProcessEnded(child));
  EXPECT_TRUE(ProcessEnded(between));
  EXPECT_TRUE(WaitUntil([&] { return HoldersOfClosedPty(pty).empty(); })) << pty;
  kill(child, SIGKILL);  // in case it lived on
}

INSTANTIATE_TEST_SUITE_P(Child, PublicPortKilledDoor, ::testing::Values("", "setsid "),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == '\0' ? "InItsSession"
                                                                    : "InASessionOfItsOwn");
                         });

// A subnegotiation however long never reaches the menu as keys.
class PublicPortSubnegotiation : public ::testing::TestWithParam<size_t> {};

TEST_P(PublicPortSubnegotiation, NeverReachesTheMenu) {
  Door d;
  StartDoor(d, Reach::kListenTelnet);
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  const size_t mark = caller.Received().size();
  std::string sb = "\xff\xfa\x18";  // SB TERMINAL-TYPE
  sb += std::string(GetParam(), 'x');
  sb += "\xff\xf0";
  ASSERT_TRUE(caller.Send(sb));
  ASSERT_TRUE(caller.PressUntil("q", [&] { return caller.Shows(23, 49, "q"); }));
  EXPECT_EQ(caller.Received().find('x', mark), std::string::npos);
  EXPECT_TRUE(caller.Shows(23, 50, " "));
}

INSTANTIATE_TEST_SUITE_P(Lengths, PublicPortSubnegotiation,
                         ::testing::Values(size_t{100}, size_t{17000}, size_t{40000}));

// One visit per node: a second door process in it is refused and touches nothing.
TEST(PublicPortNodeLock, ASecondDoorInABusyNodeIsRefused) {
  DemoNodeDir node;
  ListeningDoor first(node, ",raw");
  ASSERT_TRUE(first.caller);
  ASSERT_TRUE(first.caller->Until(MarqueeShown(*first.caller)));
  const std::string logBefore = node.Log();
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(node.path)) {
      names.push_back(entry.path().filename().string() + " " +
                      std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();

  DoorStart start;
  start.directory = node.path;
  start.args = DoorArgs("stdio", node);
  DoorProcess second(start);
  EXPECT_EQ(second.WaitExit(), 2);
  EXPECT_NE(
      second.Stderr().find("brenvix: node " + node.path.string() + " is busy with another visit"),
      std::string::npos)
      << second.Stderr();
  EXPECT_EQ(node.Log(), logBefore);
  EXPECT_EQ(listing(), before);
  EXPECT_TRUE(first.door->Running());
  first.caller->Hangup();
  EXPECT_EQ(first.door->WaitExit(), 0);
  // Free again once the first visit is over.
  NodeLockState why;
  EXPECT_TRUE(TryLockNode(node.path, &why).has_value()) << why.why;
}

// A caller who never types is hung up after the line's idle limit (here 1.2 seconds).
TEST(PublicPortIdle, ASilentCallerIsHungUpAfterTheLimit) {
  Door d;
  StartDoor(d, Reach::kListenRaw, ",idle=0.02");
  ASSERT_TRUE(d.caller);
  ASSERT_TRUE(d.caller->Until(MarqueeShown(*d.caller)));
  EXPECT_EQ(d.door->WaitExit(), 0);
  EXPECT_TRUE(d.caller->UntilEnd());
  const std::string log = d.node.Log();
  EXPECT_NE(log.find("no key from the caller for 0.02 minutes; hung up"), std::string::npos) << log;
  // The limit stood in the log from the start, with the line it belongs to.
  const size_t start = log.find("visit start");
  EXPECT_NE(log.find(" raw 38400 bps idle 0.02 min\n", start), std::string::npos) << log;
  EXPECT_NE(log.find("visit ended: carrier lost"), std::string::npos) << log;
}

// The rule itself is tried against a clock of the test's (idle_limit_test.cpp); here a real line
// shows that a key restarts it: a key at half the limit carries the caller past the limit.
TEST(PublicPortIdle, KeysKeepTheCallerOn) {
  Door d;
  StartDoor(d, Reach::kListenRaw, ",idle=0.04");  // 2.4 seconds
  ASSERT_TRUE(d.caller);
  CallerScreen& caller = *d.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  // ESC counts as a key and the menu ignores it. The door has the first no sooner than it is sent.
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(caller.Send("\x1b"));
  std::this_thread::sleep_until(first + std::chrono::milliseconds(1200));
  ASSERT_TRUE(caller.Send("\x1b"));
  // Past the first key's limit and well before the second's.
  std::this_thread::sleep_until(first + std::chrono::milliseconds(3000));
  EXPECT_TRUE(d.door->Running());
  ASSERT_TRUE(QuitFromMainMenu(caller)) << d.node.Log();
  EXPECT_EQ(d.door->WaitExit(), 0);
  EXPECT_EQ(d.node.Log().find("no key from the caller"), std::string::npos) << d.node.Log();
}

TEST(PublicPortIdle, LimitsByLineKind) {
  struct Case {
    const char* text;
    double minutes;
    const char* logged;  // the line as the log's visit start describes it
  };
  const Case cases[] = {
      {"listen:127.0.0.1:2323", 10, "listen 127.0.0.1:2323 telnet 38400 bps idle 10 min"},
      {"connect:127.0.0.1:2323", 10, "connect 127.0.0.1:2323 telnet 38400 bps idle 10 min"},
      {"listen::2323,raw", 10, "listen *:2323 raw 38400 bps idle 10 min"},
      {"stdio", 0, "stdio raw 38400 bps"},
      {"fd:3,telnet", 0, "fd 3 telnet 38400 bps"},
      {"tty:/dev/ttyS0", 0, "tty /dev/ttyS0 raw 38400 bps"},
      {"stdio,idle=5", 5, "stdio raw 38400 bps idle 5 min"},
      {"listen::2323,idle=0", 0, "listen *:2323 telnet 38400 bps"},
      {"connect:h:1,idle=0.5", 0.5, "connect h:1 telnet 38400 bps idle 0.5 min"},
      {"fd:3,idle=1440", 1440, "fd 3 raw 38400 bps idle 1440 min"},
  };
  for (const Case& c : cases) {
    const LineSpec spec = ParseLineSpec(c.text);
    EXPECT_DOUBLE_EQ(spec.idleMinutes, c.minutes) << c.text;
    EXPECT_EQ(DescribeLine(spec), c.logged);
  }
  for (const char* bad : {"stdio,idle=", "stdio,idle=-1", "stdio,idle=1441", "stdio,idle=1.",
                          "stdio,idle=.", "stdio,idle=x", "stdio,idle=1,idle=2"}) {
    EXPECT_THROW(ParseLineSpec(bad), RunError) << bad;
  }
}

}  // namespace
}  // namespace brenvix

namespace brenvix {
namespace {

using namespace brenvix::testing;

// The speed and port texts of the drop file reach a batch file as words, as DOS hands a command
// line over: a door.sys speed line "38400 baud" is two arguments, so %2 is "baud".
TEST(PublicPortSmall, DropFileTextsAreSplitAtBlanksForTheBatchFile) {
  DemoNodeDir node;
  std::ofstream(node.path / "bbs" / "door.sys", std::ios::binary)
      << ReadWholeFile(node.path / "bbs" / "door-com1.sys").replace(7, 5, "38400 baud");
  {
    std::ofstream door(node.path / "argdoor");
    door << "#!/bin/sh\necho \"$#:$*\" > args.txt\nprintf 'DOOR READY'\n";
  }
  fs::permissions(node.path / "argdoor", fs::perms::owner_all);
  std::ofstream(node.path / "3exe1.bat", std::ios::binary) << "@ECHO OFF\r\nargdoor %1 %2\r\n";
  ListeningDoor held(node, ",raw");
  ASSERT_TRUE(held.caller);
  CallerScreen& caller = *held.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(ChooseProgram(caller, "3", "1"));
  ASSERT_TRUE(
      caller.Until([&] { return caller.Received().find("DOOR READY") != std::string::npos; }));
  EXPECT_EQ(ReadWholeFile(node.path / "args.txt"), "2:38400 baud\n");
  caller.Hangup();
  EXPECT_EQ(held.door->WaitExit(), 0);
}

// The log's first line names each line once, by its own port.
TEST(PublicPortSmall, TheLogsFirstLineNamesThePortOnce) {
  Door d;
  StartDoor(d, Reach::kListenRaw);
  ASSERT_TRUE(d.caller);
  ASSERT_TRUE(d.caller->Until(MarqueeShown(*d.caller)));
  d.caller->Hangup();
  EXPECT_EQ(d.door->WaitExit(), 0);
  const std::string log = d.node.Log();
  const std::string first = log.substr(0, log.find('\n'));
  EXPECT_NE(first.find(", COM1 listen 127.0.0.1:"), std::string::npos) << first;
  EXPECT_EQ(first.find("COM1 COM1"), std::string::npos) << first;
}

// A pty has no modem-control lines: the door says once that it takes the carrier as present.
TEST(PublicPortSmall, ATtyWithoutModemLinesIsLoggedOnce) {
  DemoNodeDir node;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[256];
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  DoorStart start;
  start.directory = node.path;
  start.args = DoorArgs(std::string("tty:") + name, node);
  DoorProcess door(start);
  CallerScreen caller(master);
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  kill(door.Pid(), SIGTERM);
  EXPECT_EQ(door.WaitExit(), 0);
  close(slave);
  const std::string log = node.Log();
  const std::string said = "COM1: " + std::string(name) + " has no modem-control lines";
  const size_t at = log.find(said);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(said, at + 1), std::string::npos) << log;
}

// The demo lays out a node for its one visit and takes it away afterwards.
TEST(PublicPortSmall, DemoRemovesItsNodeAfterTheVisit) {
  DemoNodeDir scratch;  // the demo's TMPDIR: it lays its node out in there
  const fs::path tmp = scratch.path / "tmp";
  fs::create_directory(tmp);
  const char* before = getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  DoorStart start;
  start.directory = scratch.path;
  const uint16_t port = FreeLoopbackPort();
  start.args = {"demo", "--listen", std::to_string(port)};
  DoorProcess demo(start);
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(demo.WaitForStderr("waiting for a caller"));
  EXPECT_FALSE(fs::is_empty(tmp));
  CallerScreen caller(ConnectLoopback(port));
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(demo.WaitExit(), 0);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// The preview's scratch file goes where TMPDIR says.
TEST(PublicPortSmall, PreviewWritesItsScratchFileUnderTmpdir) {
  DemoNodeDir node;
  const fs::path scratch = node.path / "scratch";
  fs::create_directory(scratch);
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, scratch.c_str(), IN_CREATE), 0);
  const std::string tmpdir = "TMPDIR=" + scratch.string();
  pid_t pid = fork();
  if (pid == 0) {
    putenv(const_cast<char*>(tmpdir.c_str()));
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execl(BRENVIX_BINARY, BRENVIX_BINARY, "preview", (node.path / "scr1.ans").c_str(), "-o",
          (node.path / "scr1.png").c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  alignas(inotify_event) char events[4096];
  ssize_t n = read(watch, events, sizeof events);
  close(watch);
  ASSERT_GT(n, 0) << "nothing was made under TMPDIR";
  bool made = false;
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (event->len > 0 && std::string(event->name).rfind("brenvix-preview-", 0) == 0) made = true;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  EXPECT_TRUE(made);
  EXPECT_TRUE(fs::is_empty(scratch));
}

}  // namespace
}  // namespace brenvix
