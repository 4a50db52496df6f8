// The door on `--com1 stdio` when the standard streams are a pty, as Linux BBSes run native
// doors (forkpty, node-pty) and as sshd runs a ForceCommand: the pty starts cooked as the kernel
// makes it. The door takes it raw for the visit, and however the visit ends the pty's settings
// are what they were before.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "tests/process/door_process.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

// The settings `stty -a` shows, as one comparable text.
std::string Settings(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return "tcgetattr failed";
  std::ostringstream out;
  out << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
      << " lflag " << t.c_lflag << " ispeed " << cfgetispeed(&t) << " ospeed " << cfgetospeed(&t)
      << " cc";
  for (cc_t c : t.c_cc) out << ' ' << unsigned(c);
  return out.str();
}

// A visit on a fresh cooked pty: the door holds the slave as its standard streams and
// controlling terminal, the test is the caller on the master.
struct PtyVisit {
  DemoNodeDir node;
  int slave = -1;
  std::string before;  // the slave's settings before the door started
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;

  explicit PtyVisit(const std::vector<std::string>& moreArgs = {},
                    const std::function<void(const DemoNodeDir&)>& prepare = nullptr) {
    if (prepare) prepare(node);
    int master = -1;
    winsize size{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
    before = Settings(slave);
    DoorStart start;
    start.args = {"--com1", "stdio", "--console",
                  "none",   "--log", (node.path / "visit.log").string()};
    start.args.insert(start.args.end(), moreArgs.begin(), moreArgs.end());
    start.directory = node.path;
    start.stdinFd = start.stdoutFd = slave;
    start.controllingTerminal = true;
    door = std::make_unique<DoorProcess>(start);
    caller = std::make_unique<CallerScreen>(master);
  }
  ~PtyVisit() {
    caller.reset();
    door.reset();
    if (slave >= 0) close(slave);
  }
  bool IsRaw() const {
    termios t{};
    if (tcgetattr(slave, &t) != 0) return false;
    return (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
           (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | BRKINT)) == 0 &&
           (t.c_oflag & OPOST) == 0 && (t.c_cflag & CSIZE) == CS8;
  }
};

// A program the menu launches (category 1, choice 1): it takes one key as it comes.
void AddKeyProgram(const DemoNodeDir& node) {
  {
    std::ofstream program(node.path / "onekey");
    program << "#!/bin/sh\nprintf 'KEY PLEASE'\nhead -c 1 > onekey.got\nprintf 'GOT IT'\n";
  }
  fs::permissions(node.path / "onekey", fs::perms::owner_all);
  std::ofstream(node.path / "1exe1.bat", std::ios::binary) << "@ECHO OFF\r\nonekey %1 %2\r\n";
}

TEST(StdioOnAPty, WholeVisitTakesSingleKeysAndGivesThePtyBackAsItWas) {
  PtyVisit visit;
  ASSERT_TRUE(visit.door && visit.caller);
  AddKeyProgram(visit.node);
  CallerScreen& caller = *visit.caller;
  // A single ESC, no Enter, ends the marquee and then the title.
  ASSERT_TRUE(ReachMainMenu(caller)) << caller.Received().substr(0, 300);
  EXPECT_TRUE(visit.IsRaw()) << Settings(visit.slave);
  // The door's echo, once: the pty echoes nothing of its own.
  ASSERT_TRUE(caller.PressUntil("1", [&] { return caller.Shows(23, 49, "1"); }));
  EXPECT_EQ(caller.Text(23, 49, 3), "1  ");
  // Enter arrives as CR, so the menu takes the choice.
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  ASSERT_TRUE(caller.PressUntil("1", [&] { return caller.Shows(23, 62, "1"); }));
  caller.Send("\r");
  ASSERT_TRUE(
      caller.Until([&] { return caller.Received().find("KEY PLEASE") != std::string::npos; }));
  // Ctrl-C is the launched program's key, not a signal to anyone.
  caller.Send("\x03");
  ASSERT_TRUE(caller.Until([&] { return caller.Received().find("GOT IT") != std::string::npos; }));
  EXPECT_EQ(ReadWholeFile(visit.node.path / "onekey.got"), "\x03");
  // Back at the menu after the program (its marquee and title), and out.
  ASSERT_TRUE(caller.EscapeUntil(MainMenuShown(caller)));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(visit.door->WaitExit(), 0) << visit.door->Stderr();
  EXPECT_EQ(Settings(visit.slave), visit.before);
}

// Every other way a visit on a pty ends gives the settings back too.
TEST(StdioOnAPty, EveryEndingGivesThePtyBack) {
  struct Case {
    const char* name;
    std::vector<std::string> moreArgs;
    std::function<void(const DemoNodeDir&)> prepare;
    std::function<void(PtyVisit&)> end;  // after the marquee shows, or at once when null
    int status;
  };
  const Case cases[] = {
      {"SIGHUP", {}, nullptr, [](PtyVisit& v) { kill(v.door->Pid(), SIGHUP); }, 0},
      {"SIGTERM", {}, nullptr, [](PtyVisit& v) { kill(v.door->Pid(), SIGTERM); }, 0},
      {"an error the visit ends on (no bbsnum.cfg: \"File not found\")",
       {},
       [](const DemoNodeDir& node) { fs::remove(node.path / "bbsnum.cfg"); },
       nullptr,
       0},
      {"a fault before the visit starts",
       {"--com2", "tty:/dev/brenvix-no-such-line"},
       nullptr,
       nullptr,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyVisit visit(c.moreArgs, c.prepare);
    ASSERT_TRUE(visit.door && visit.caller);
    if (c.end) {
      ASSERT_TRUE(visit.caller->Until(MarqueeShown(*visit.caller)));
      EXPECT_TRUE(visit.IsRaw()) << Settings(visit.slave);
      c.end(visit);
    }
    EXPECT_EQ(visit.door->WaitExit(), c.status) << visit.door->Stderr();
    EXPECT_EQ(Settings(visit.slave), visit.before);
  }
}

}  // namespace
}  // namespace brenvix
