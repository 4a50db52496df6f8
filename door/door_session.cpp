#include "door/door_session.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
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
#include "door/program_tap.h"
#include "door/signal_watch.h"
#include "line/line_backend.h"
#include "line/line_terminal.h"
#include "line/web_gate.h"
#include "node/demo_node.h"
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
                                EventLog* log, int stopFd, ProgramTap* tap) {
  LauncherSetup launch;
  launch.line = [com, lines]() -> LineBackend* {
    const int n = ComOpenPortNumber(*com);
    return n == 0 ? nullptr : (*lines)[n - 1].get();
  };
  if (terminal != nullptr) {
    launch.beforeLaunch = [terminal] { terminal->Suspend(); };
    launch.afterLaunch = [terminal] { terminal->Resume(); };
  }
  launch.programBegins = [tap](int programFd) { tap->Begins(programFd); };
  launch.programEnds = [tap] { tap->Ends(); };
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

// The node's brenvix.cfg in any case, as the visit finds it.
bool HasNodeConfig(const std::filesystem::path& nodeDirectory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(nodeDirectory, error)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "brenvix.cfg") return true;
  }
  return false;
}

bool WaitsForACaller(const DoorOptions& options) {
  for (const LineSpec& spec : options.com) {
    if (spec.kind == LineKind::kListen) return true;
  }
  return false;
}

// Every socket line's caller, as the visit begins; the first one's address is the node's caller.
std::string LogCallerAddresses(const Lines& lines, EventLog& log) {
  std::string first;
  for (int n = 0; n < 4; ++n) {
    if (!lines[n] || lines[n]->Peer().empty()) continue;
    log.CallerAddress("COM" + std::to_string(n + 1), lines[n]->Peer());
    if (first.empty()) first = lines[n]->Peer();
  }
  return first;
}

// Each line is closed while its UART still stands: the machine goes before the lines do.
void CloseLines(Lines& lines) {
  for (auto& line : lines) {
    if (line) line->Close();
  }
}

// A visit never starts without its caller: every line is opened (a listening one answered)
// before the first screen.
bool OpenLines(const DoorOptions& options, PcMachine& machine, WakeUp& wake, EventLog* log,
               ProgramTap& tap, Lines& lines) {
  try {
    for (int n = 0; n < 4; ++n) {
      if (options.com[n].kind == LineKind::kNone) continue;
      LineOpenOptions open;
      open.name = "COM" + std::to_string(n + 1);
      open.log = log;
      open.onProgramOutput = [&tap](const char* bytes, size_t size) { tap.Output(bytes, size); };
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
                                           SysopSeat* seat, ProgramTap* tap, EventLog* log) {
  ConsoleServerSetup consoleSetup;
  consoleSetup.nodeDirectory = nodeDirectory;
  consoleSetup.video = &pc.Video();
  consoleSetup.onKey = [seat](const std::string& key) { seat->Key(key); };
  // At a launched program's screen the sysop keys still work; every other key is the caller's.
  consoleSetup.onProgramKey = [seat, tap](const std::string& key) {
    if (!seat->TakeSysopKey(key)) tap->Type(key);
  };
  consoleSetup.log = [log](const std::string& event) { log->Note(event); };
  std::string noConsole;
  std::unique_ptr<ConsoleServer> console = ConsoleServer::Open(consoleSetup, &noConsole);
  if (!console) log->Note("console: not offered: " + noConsole);
  return console;
}

// The seat's side of the visit: begun once the caller is on, ended (the keys lost since the last
// report logged) on the way down.
class SeatVisit {
 public:
  SeatVisit() = default;
  SeatVisit(const SeatVisit&) = delete;
  SeatVisit& operator=(const SeatVisit&) = delete;
  ~SeatVisit() {
    if (seat_ != nullptr) seat_->VisitEnds();
  }
  void Begin(SysopSeat& seat, const std::string& peer) {
    seat.VisitBegins(peer);
    seat_ = &seat;
  }

 private:
  SysopSeat* seat_ = nullptr;
};

// Why the visit ended on an error, said where the BBS keeps its logs once the sysop's screen is
// given back and the lines are closed.
class LastWord {
 public:
  LastWord() = default;
  LastWord(const LastWord&) = delete;
  LastWord& operator=(const LastWord&) = delete;
  ~LastWord() {
    if (text_.empty()) return;
    std::cerr << "brenvix: " << text_ << "\n";
    if (!noNode_.empty()) {
      std::cerr << "brenvix: " << noNode_
                << " holds no brenvix.cfg: start brenvix in a node directory (brenvix demo lays "
                   "one out, brenvix init makes them)\n";
    }
  }
  // noNode: the directory the door ran in when it holds no node, else "".
  void Say(std::string text, std::string noNode) {
    text_ = std::move(text);
    noNode_ = std::move(noNode);
  }

 private:
  std::string text_;
  std::string noNode_;
};

// The launcher's stop signal: an eventfd, open from the moment the PC is built.
class StopFd {
 public:
  StopFd() = default;
  StopFd(const StopFd&) = delete;
  StopFd& operator=(const StopFd&) = delete;
  ~StopFd() {
    if (fd_ >= 0) close(fd_);
  }
  int Open() { return fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  int Get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The lines of COM1 to COM4, closed in that order on the way down.
struct PortLines {
  PortLines() = default;
  PortLines(const PortLines&) = delete;
  PortLines& operator=(const PortLines&) = delete;
  ~PortLines() { CloseLines(lines); }
  Lines lines;
};

// One run of the door in a node. Its members go in the reverse of the order they are declared
// in, and that is the shutdown order: the signal watch, the sysop's terminal, the seat's end of
// the visit, the node's console, the lines (each closed while its UART still stands), the
// program tap, the last word, the machine,
// the seat, the PC, the log and last the node's lock. Each step of Run that fails says why on
// the standard error and leaves the rest to that order.
class DoorSession {
 public:
  DoorSession(const DoorOptions& options, std::filesystem::path nodeDirectory)
      : nodeDirectory_(std::move(nodeDirectory)),
        options_(options),
        sysopTerminal_(options.console == ConsoleMode::kTty) {}
  DoorSession(const DoorSession&) = delete;
  DoorSession& operator=(const DoorSession&) = delete;

  // 0 after the visit, 2 when the node, a line, the log or the sysop's terminal cannot be had.
  int Run(std::optional<NodeLock> heldLock) {
    if (!TakeNode(std::move(heldLock))) return 2;
    if (!webCaller_) return 0;  // a browser that only wanted the page: no visit to run
    Build();
    if (WaitsForACaller(options_)) {
      OfferConsole();
      seat_->WaitingForACaller();
    }
    if (!sysopTerminal_) signals_.emplace(OnSignal());
    if (!OpenLines()) return WithdrawConsole();
    linesOpen_ = true;
    if (sysopTerminal_) {
      if (!StartSysopTerminal()) return WithdrawConsole();
      signals_.emplace(OnSignal());
    }
    Visit();
    return 0;
  }

 private:
  // The node locked, the door32: lines resolved, a websocket line's browser upgraded (or only
  // served the page), the log open.
  bool TakeNode(std::optional<NodeLock> heldLock) {
    lock_ = LockNode(nodeDirectory_, std::move(heldLock));
    if (!lock_) return false;
    try {
      options_ = ResolveDoor32Lines(options_);
      webCaller_ = PassWebGates(options_.com, WebPageDir());
    } catch (const std::exception& e) {
      std::cerr << "brenvix: " << e.what() << "\n";
      return false;
    }
    if (!webCaller_) return true;
    log_ = OpenEventLog(options_);
    return log_ != nullptr;
  }

  // The PC, the sysop's seat at it and the machine with its UARTs.
  void Build() {
    TerminalConsole* seatTerminal = sysopTerminal_ ? &terminal_ : nullptr;
    SysopSeatSetup seatSetup = MakeSeatSetup(&lines_.lines, log_.get(), seatTerminal);
    const LauncherSetup launch =
        MakeLauncherSetup(&com_, &lines_.lines, seatTerminal, log_.get(), stopFd_.Open(), &tap_);
    pc_.emplace(MakePlatformSetup(nodeDirectory_, launch, sysopTerminal_));
    seatSetup.keyboard = &pc_->Keys();
    seat_.emplace(seatSetup);
    std::array<uint32_t, 4> rates{};
    for (int n = 0; n < 4; ++n) rates[n] = options_.com[n].baud;
    machine_.emplace(rates, &pc_->Wake());
    if (options_.fossil) machine_->InstallFossil();
  }

  // SIGHUP is the caller hanging up, SIGTERM the host ending the visit: both end it as a lost
  // carrier, the goodbye first while the line still stands. Before the lines are open nothing
  // has started: a signal then ends the process as it always would, unless the caller is being
  // answered at that very moment. On the sysop's terminal they are watched once it has caught
  // them for itself, so that ours come first.
  SignalHangUp OnSignal() {
    return SignalHangUp{visitOver_, linesOpen_, *log_, *pc_, lines_.lines, stopFd_.Get()};
  }

  bool OpenLines() {
    return brenvix::OpenLines(options_, *machine_, pc_->Wake(), log_.get(), tap_, lines_.lines);
  }

  // The node's console. A listening line's wait shows there, so the console comes before the
  // lines do; on any other line it waits for the visit, off the way to the caller's first byte.
  void OfferConsole() {
    if (console_) return;
    console_ = OpenConsole(nodeDirectory_, *pc_, &*seat_, &tap_, log_.get());
    seat_->SetServer(console_.get());
  }
  int WithdrawConsole() {
    seat_->SetServer(nullptr);
    console_.reset();
    return 2;
  }

  bool StartSysopTerminal() { return brenvix::StartSysopTerminal(terminal_, *pc_, *seat_); }

  // The visit itself; the node's console is withdrawn when it ends.
  void Visit() {
    com_.hardware = &*machine_;
    com_.eventRaise = [pc = &*pc_] { pc->EventRaise(); };
    log_->VisitStart(nodeDirectory_, DescribeLines(options_));
    const std::string peer = LogCallerAddresses(lines_.lines, *log_);
    VisitHooks hooks = MakeVisitHooks(log_.get(), &*seat_);
    OfferConsole();
    seatVisit_.Begin(*seat_, peer);
    tap_.SetConsole(console_.get());
    VisitSettings settings;
    settings.dropPort = options_.dropPort;
    const VisitOutcome outcome = RunVisit(*pc_, com_, hooks, settings);
    seat_->SetServer(nullptr);
    tap_.SetConsole(nullptr);
    console_.reset();
    visitOver_ = true;
    lastWord_.Say(outcome.errorLine,
                  HasNodeConfig(nodeDirectory_) ? std::string() : nodeDirectory_.string());
  }

  const std::filesystem::path nodeDirectory_;
  DoorOptions options_;
  const bool sysopTerminal_;

  std::optional<NodeLock> lock_;
  std::unique_ptr<EventLog> log_;
  StopFd stopFd_;
  ComDriver com_;
  std::optional<Platform> pc_;
  std::optional<SysopSeat> seat_;
  std::optional<PcMachine> machine_;
  LastWord lastWord_;
  ProgramTap tap_;  // outlives the lines, whose threads hand it the program's bytes
  PortLines lines_;
  std::unique_ptr<ConsoleServer> console_;  // goes before what it reaches: seat, PC, tap, log
  SeatVisit seatVisit_;
  TerminalConsole terminal_;
  bool webCaller_ = true;  // no websocket line, or its browser upgraded
  std::atomic<bool> visitOver_{false};
  std::atomic<bool> linesOpen_{false};
  std::optional<SignalWatch> signals_;
};

}  // namespace

int RunDoorSession(const DoorOptions& options, const std::filesystem::path& nodeDirectory,
                   std::optional<NodeLock> heldLock) {
  DoorSession session(options, nodeDirectory);
  return session.Run(std::move(heldLock));
}

}  // namespace brenvix
