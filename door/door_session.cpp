#include "door/door_session.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app/visit.h"
#include "door/door32_line.h"
#include "door/launcher.h"
#include "door/signal_watch.h"
#include "line/line_backend.h"
#include "line/line_terminal.h"
#include "node/event_log.h"
#include "node/node_lock.h"
#include "pc/pc_machine.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "seat/console_server.h"
#include "seat/sysop_seat.h"
#include "seat/terminal_console.h"
#include "serial/comdriver.h"
#include "text/run_error.h"

namespace brenvix {

namespace {

std::vector<std::string> DescribeLines(const DoorOptions& options) {
  std::vector<std::string> lines;
  for (int n = 0; n < 4; ++n) {
    if (options.com[n].kind != LineKind::kNone) {
      lines.push_back("COM" + std::to_string(n + 1) + " " + DescribeLine(options.com[n]));
    }
  }
  return lines;
}

// After a signal the visit gets this long to end through its goodbye while the line is still
// up; then the lines are hung up and a launched program is stopped.
constexpr auto kSignalGrace = std::chrono::milliseconds(500);
constexpr auto kSignalRaiseInterval = std::chrono::milliseconds(50);
// A signal just as the caller is answered waits this long for the lines to be open.
constexpr auto kOpenGrace = std::chrono::milliseconds(200);

using Lines = std::array<std::unique_ptr<LineBackend>, 4>;

// One visit per node: a second door process here would share its files. A node pool hands over
// the lock it chose the node by.
std::optional<NodeLock> LockNode(const std::filesystem::path& nodeDirectory,
                                 std::optional<NodeLock> heldLock) {
  if (heldLock) return heldLock;
  NodeLockState refusal;
  std::optional<NodeLock> nodeLock = TryLockNode(nodeDirectory, &refusal);
  if (!nodeLock) {
    if (refusal.kind == NodeLockState::Kind::kBusy) {
      std::cerr << "brenvix: node " << nodeDirectory.string() << " is "
                << DescribeLockRefusal(refusal) << "\n";
    } else {
      std::cerr << "brenvix: node " << nodeDirectory.string() << ": " << refusal.why << "\n";
    }
  }
  return nodeLock;
}

// A door32: line is what its DOOR32.SYS says; a fault there stops the door before anything.
bool ResolveDoor32Lines(const DoorOptions& given, DoorOptions& options) {
  for (int n = 0; n < 4; ++n) {
    if (options.com[n].kind != LineKind::kDoor32) continue;
    try {
      options.com[n] = ResolveDoor32Line(options.com[n]);
    } catch (const std::exception& e) {
      std::cerr << "brenvix: --com" << (n + 1) << " " << given.com[n].text << ": " << e.what()
                << "\n";
      return false;
    }
  }
  return true;
}

std::unique_ptr<EventLog> OpenEventLog(const DoorOptions& options) {
  try {
    return options.logFile.empty() ? std::make_unique<EventLog>()
                                   : std::make_unique<EventLog>(options.logFile);
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    return nullptr;
  }
}

SysopSeatSetup MakeSeatSetup(Lines* lines, EventLog* log, TerminalConsole* terminal) {
  SysopSeatSetup seatSetup;
  seatSetup.hangUp = [lines] {
    for (auto& line : *lines) {
      if (line) line->HangUp("hung up by the sysop");
    }
  };
  seatSetup.log = [log](const std::string& event) { log->Note(event); };
  if (terminal != nullptr) {
    seatSetup.showRow = [terminal](const std::string& row) { terminal->SetStatusRow(row); };
  }
  seatSetup.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  return seatSetup;
}

// The wait between the hang-up signals a launched program gets (SIGHUP, SIGTERM, SIGKILL). Only
// the tests set BRENVIX_HANGUP_GRACE_MS, so that the last step is reached within their patience
// rather than after two full waits; anything but a number from 1 to 60000 keeps the default.
std::chrono::milliseconds HangUpGrace(std::chrono::milliseconds fallback) {
  const char* text = std::getenv("BRENVIX_HANGUP_GRACE_MS");
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || ms < 1 || ms > 60000) return fallback;
  return std::chrono::milliseconds(ms);
}

// A launched program gets the line the driver has open; the sysop's terminal (when there is
// one) steps aside while it runs.
LauncherSetup MakeLauncherSetup(const ComDriver* com, Lines* lines, TerminalConsole* terminal,
                                EventLog* log, int stopFd) {
  LauncherSetup launch;
  launch.line = [com, lines]() -> LineBackend* {
    const int n = ComOpenPortNumber(*com);
    return n == 0 ? nullptr : (*lines)[n - 1].get();
  };
  if (terminal != nullptr) {
    launch.beforeLaunch = [terminal] { terminal->Suspend(); };
    launch.afterLaunch = [terminal] { terminal->Resume(); };
  }
  launch.log = log;
  launch.stopFd = stopFd;
  launch.hangUpGrace = HangUpGrace(launch.hangUpGrace);
  return launch;
}

PlatformSetup MakePlatformSetup(const std::filesystem::path& nodeDirectory,
                                const LauncherSetup& launch, bool sysopTerminal) {
  PlatformSetup setup;
  setup.nodeDirectory = nodeDirectory;
  setup.clock = [] { return HostLocalTime(); };
  setup.launcher = MakeProcessLauncher(launch);
  setup.consoleRedirected = !sysopTerminal;
  setup.keyboardAttached = sysopTerminal;
  return setup;
}

// What a signal does to the session, on the signal watch's thread.
struct SignalHangUp {
  const std::atomic<bool>& visitOver;
  const std::atomic<bool>& linesOpen;
  EventLog& log;
  Platform& pc;
  Lines& lines;
  int stopFd;

  void operator()(int signal) const {
    if (visitOver) return;
    const auto openBy = std::chrono::steady_clock::now() + kOpenGrace;
    while (!linesOpen && std::chrono::steady_clock::now() < openBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!linesOpen) {
      line_terminal::GiveBackAll();  // a line already opened may have taken its terminal raw
      std::signal(signal, SIG_DFL);
      kill(getpid(), signal);
      return;
    }
    log.Note(signal == SIGHUP ? "hang-up signal (SIGHUP): the visit ends as a lost carrier"
                              : "termination signal (SIGTERM): the visit ends as a lost carrier");
    const auto hangUpAt = std::chrono::steady_clock::now() + kSignalGrace;
    bool hungUp = false;
    // Raised again until the visit is over: a raise before the event is armed is lost.
    while (!visitOver) {
      pc.EventRaise();
      if (!hungUp && std::chrono::steady_clock::now() >= hangUpAt) {
        hungUp = true;
        HangUpLines(signal == SIGHUP ? "hang-up signal" : "termination signal");
      }
      std::this_thread::sleep_for(kSignalRaiseInterval);
    }
  }

  void HangUpLines(const std::string& reason) const {
    for (auto& line : lines) {
      if (line) line->HangUp(reason);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stopFd, &one, sizeof one);
  }
};

// Each line is closed while its UART still stands: the machine goes before the lines do.
void CloseLines(Lines& lines) {
  for (auto& line : lines) {
    if (line) line->Close();
  }
}

// A visit never starts without its caller: every line is opened (a listening one answered)
// before the first screen.
bool OpenLines(const DoorOptions& options, PcMachine& machine, WakeUp& wake, EventLog* log,
               Lines& lines) {
  try {
    for (int n = 0; n < 4; ++n) {
      if (options.com[n].kind == LineKind::kNone) continue;
      LineOpenOptions open;
      open.name = "COM" + std::to_string(n + 1);
      open.log = log;
      open.onListening = [n](uint16_t port) {
        std::cerr << "brenvix: COM" << (n + 1) << " waiting for a caller on port " << port << "\n";
      };
      lines[n] = LineBackend::Open(options.com[n], machine.Com(n + 1), &wake, open);
    }
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    CloseLines(lines);
    return false;
  }
  return true;
}

bool StartSysopTerminal(TerminalConsole& terminal, Platform& pc, SysopSeat& seat) {
  try {
    // Every key goes through the seat: a sysop key, or one for the type-ahead buffer.
    terminal.SetKeyFilter([&seat](const std::string& key) {
      seat.Key(key);
      return true;
    });
    terminal.Start(pc.Video(), pc.Keys());
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    return false;
  }
  return true;
}

VisitHooks MakeVisitHooks(EventLog* log, SysopSeat* seat) {
  VisitHooks hooks;
  hooks.log = [log](const std::string& event) { log->Note(event); };
  hooks.screen = [seat](const std::string& screen, const CycleState& cycle) {
    seat->Screen(screen, cycle);
  };
  hooks.extraMinutes = [seat] { return seat->ExtraMinutes(); };
  return hooks;
}

// The node's console for the sysop's other terminals; the visit goes on without it.
std::unique_ptr<ConsoleServer> OpenConsole(const std::filesystem::path& nodeDirectory, Platform& pc,
                                           SysopSeat* seat, EventLog* log) {
  ConsoleServerSetup consoleSetup;
  consoleSetup.nodeDirectory = nodeDirectory;
  consoleSetup.video = &pc.Video();
  consoleSetup.onKey = [seat](const std::string& key) { seat->Key(key); };
  consoleSetup.log = [log](const std::string& event) { log->Note(event); };
  std::string noConsole;
  std::unique_ptr<ConsoleServer> console = ConsoleServer::Open(consoleSetup, &noConsole);
  if (!console) log->Note("console: not offered: " + noConsole);
  return console;
}

}  // namespace

int RunDoorSession(const DoorOptions& given, const std::filesystem::path& nodeDirectory,
                   std::optional<NodeLock> heldLock) {
  std::optional<NodeLock> nodeLock = LockNode(nodeDirectory, std::move(heldLock));
  if (!nodeLock) return 2;
  DoorOptions options = given;
  if (!ResolveDoor32Lines(given, options)) return 2;
  std::unique_ptr<EventLog> log = OpenEventLog(options);
  if (!log) return 2;

  const bool sysopTerminal = options.console == ConsoleMode::kTty;
  TerminalConsole terminal;
  TerminalConsole* seatTerminal = sysopTerminal ? &terminal : nullptr;
  Lines lines;
  ComDriver com;

  SysopSeatSetup seatSetup = MakeSeatSetup(&lines, log.get(), seatTerminal);
  const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  LauncherSetup launch = MakeLauncherSetup(&com, &lines, seatTerminal, log.get(), stopFd);
  struct StopFdCloser {
    int fd;
    ~StopFdCloser() {
      if (fd >= 0) close(fd);
    }
  } stopFdCloser{stopFd};

  Platform pc(MakePlatformSetup(nodeDirectory, launch, sysopTerminal));
  seatSetup.keyboard = &pc.Keys();
  SysopSeat seat(seatSetup);

  std::array<uint32_t, 4> rates{};
  for (int n = 0; n < 4; ++n) rates[n] = options.com[n].baud;
  PcMachine machine(rates, &pc.Wake());
  if (options.fossil) machine.InstallFossil();

  // SIGHUP is the caller hanging up, SIGTERM the host ending the visit: both end it as a lost
  // carrier, the goodbye first while the line still stands. Before the lines are open nothing
  // has started: a signal then ends the process as it always would, unless the caller is being
  // answered at that very moment. On the sysop's terminal they are watched once it has caught
  // them for itself, so that ours come first.
  std::atomic<bool> visitOver{false};
  std::atomic<bool> linesOpen{false};
  std::optional<SignalWatch> signals;
  const SignalHangUp onSignal{visitOver, linesOpen, *log, pc, lines, stopFd};
  if (!sysopTerminal) signals.emplace(onSignal);

  if (!OpenLines(options, machine, pc.Wake(), log.get(), lines)) return 2;
  linesOpen = true;
  if (sysopTerminal) {
    if (!StartSysopTerminal(terminal, pc, seat)) {
      CloseLines(lines);
      return 2;
    }
    signals.emplace(onSignal);
  }

  com.hardware = &machine;
  com.eventRaise = [&pc] { pc.EventRaise(); };
  log->VisitStart(nodeDirectory, DescribeLines(options));
  VisitHooks hooks = MakeVisitHooks(log.get(), &seat);
  std::unique_ptr<ConsoleServer> console = OpenConsole(nodeDirectory, pc, &seat, log.get());
  seat.VisitBegins();
  seat.SetServer(console.get());
  VisitSettings settings;
  settings.dropPort = options.dropPort;
  const VisitOutcome outcome = RunVisit(pc, com, hooks, settings);
  seat.SetServer(nullptr);
  console.reset();
  visitOver = true;
  signals.reset();

  terminal.Stop();
  seat.VisitEnds();
  CloseLines(lines);
  // With the sysop's screen gone, say why a door ended on an error where the BBS keeps its logs.
  if (!outcome.errorLine.empty()) std::cerr << "brenvix: " << outcome.errorLine << "\n";
  return 0;
}

}  // namespace brenvix
