/*
 * Builds the emulated PC for one visit, wires it to the caller's lines, the sysop's terminal and
 * the log, runs the visit and takes it all down again. The parts know each other through callbacks
 * that capture this function's locals by reference, so the order of declaration matters: whatever
 * a callback uses must outlive the object holding it. Faults before the visit print to stderr and
 * return 2. From RunVisit on the result is 0, even when the visit ended on an error line.
 */
#include "host/door_session.h"

#include <array>
#include <ctime>
#include <iostream>
#include <memory>

#include "app/visit.h"
#include "host/console_server.h"
#include "host/door32_line.h"
#include "host/event_log.h"
#include "host/launcher.h"
#include "host/line_backend.h"
#include "host/sysop_seat.h"
#include "host/terminal_console.h"
#include "pc/pc_machine.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "serial/comdriver.h"
#include "text/run_error.h"

namespace brenvix {

namespace {

// The COM port (1-4) the driver has open in direct mode, or 0.
int OpenComNumber(const ComDriver& com) {
  // A port base outside kComBase also gives 0, which callers take as "no line".
  if (com.portState != PortState::kDirect) return 0;
  for (int n = 1; n <= 4; ++n) {
    if (kComBase[n - 1] == com.portBase) return n;
  }
  return 0;
}

// Ports with nothing plugged in are left out, so the list may be empty.
std::vector<std::string> DescribeLines(const HostOptions& options) {
  std::vector<std::string> lines;
  for (int n = 0; n < 4; ++n) {
    if (options.com[n].kind != LineKind::kNone) {
      lines.push_back("COM" + std::to_string(n + 1) + " " + DescribeLine(options.com[n]));
    }
  }
  return lines;
}

}  // namespace

int RunDoorSession(const HostOptions& given, const std::filesystem::path& nodeDirectory,
                   [[maybe_unused]] std::optional<NodeLock> heldLock) {
  // A door32: line is what its DOOR32.SYS says; a fault there stops the door before anything.
  HostOptions options = given;
  for (int n = 0; n < 4; ++n) {
    if (options.com[n].kind != LineKind::kDoor32) continue;
    try {
      options.com[n] = ResolveDoor32Line(options.com[n]);
    } catch (const std::exception& e) {
      std::cerr << "brenvix: --com" << (n + 1) << " " << given.com[n].text << ": " << e.what()
                << "\n";
      return 2;
    }
  }

  std::unique_ptr<EventLog> log;
  try {
    // Without a log file there is still an EventLog object, so the callbacks below can call it
    // without a null check.
    log = options.logFile.empty() ? std::make_unique<EventLog>()
                                  : std::make_unique<EventLog>(options.logFile);
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    return 2;
  }

  const bool sysopTerminal = options.console == ConsoleMode::kTty;
  TerminalConsole terminal;
  // Slot n holds COM n+1 and stays null when that port is plugged into nothing, hence the null
  // checks wherever the lines are walked.
  std::array<std::unique_ptr<LineBackend>, 4> lines;
  ComDriver com;

  SysopSeatSetup seatSetup;
  seatSetup.hangUp = [&lines] {
    for (auto& line : lines) {
      if (line) line->HangUpBySysop();
    }
  };
  seatSetup.log = [&log](const std::string& event) { log->Note(event); };
  if (sysopTerminal) {
    seatSetup.showRow = [&terminal](const std::string& row) { terminal.SetStatusRow(row); };
  }
  seatSetup.now = [] { return static_cast<int64_t>(std::time(nullptr)); };

  LauncherSetup launch;
  // Asked anew at each launch, because the door may have opened or closed its port since. Null,
  // for no port open in direct mode or none plugged in, makes the launcher run the program on the
  // local terminal.
  launch.line = [&]() -> LineBackend* {
    const int n = OpenComNumber(com);
    return n == 0 ? nullptr : lines[n - 1].get();
  };
  if (sysopTerminal) {
    // The launcher calls these two only for a program without a line; one running on the caller's
    // pty leaves the sysop's screen up.
    launch.beforeLaunch = [&] { terminal.Suspend(); };
    launch.afterLaunch = [&] { terminal.Resume(); };
  }
  launch.log = log.get();

  PlatformSetup setup;
  setup.nodeDirectory = nodeDirectory;
  setup.clock = [] { return HostLocalTime(); };
  setup.launcher = MakeProcessLauncher(launch);
  setup.consoleRedirected = !sysopTerminal;
  setup.keyboardAttached = sysopTerminal;
  Platform pc(std::move(setup));
  // The keyboard belongs to the Platform, so it can be filled in only now, after pc is built and
  // before the seat takes its setup.
  seatSetup.keyboard = &pc.Keys();
  SysopSeat seat(seatSetup);

  std::array<uint32_t, 4> rates{};
  for (int n = 0; n < 4; ++n) rates[n] = options.com[n].baud;
  PcMachine machine(rates, &pc.Wake());
  if (options.fossil) machine.InstallFossil();

  // A visit never starts without its caller: every line is opened (a listening one answered)
  // before the first screen.
  try {
    // Ports open in order, COM1 first. If a later one fails, the return destroys the backends
    // already opened.
    for (int n = 0; n < 4; ++n) {
      if (options.com[n].kind == LineKind::kNone) continue;
      LineOpenOptions open;
      open.name = "COM" + std::to_string(n + 1);
      open.log = log.get();
      // n is captured by value, as each port's callback needs its own number. The notice goes to
      // stderr because stdout may be the caller's line.
      open.onListening = [n](uint16_t port) {
        std::cerr << "brenvix: COM" << (n + 1) << " waiting for a caller on port " << port << "\n";
      };
      lines[n] = LineBackend::Open(options.com[n], machine.Com(n + 1), &pc.Wake(), open);
    }
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    return 2;
  }

  if (sysopTerminal) {
    try {
      // Set before Start, so that no key is read without passing the seat first.
      terminal.SetKeyFilter([&seat](const std::string& key) { return seat.TakeSysopKey(key); });
      terminal.Start(pc.Video(), pc.Keys());
    } catch (const std::exception& e) {
      std::cerr << "brenvix: " << e.what() << "\n";
      return 2;
    }
  }

  com.hardware = &machine;
  com.eventRaise = [&pc] { pc.EventRaise(); };
  // Comes after the lines are open, so a failed start leaves no visit in the log. The descriptions
  // show a door32 line as resolved.
  log->VisitStart(nodeDirectory, DescribeLines(options));
  VisitHooks hooks;
  hooks.log = [&](const std::string& event) { log->Note(event); };
  hooks.screen = [&seat](const std::string& screen, const CycleState& cycle) {
    seat.Screen(screen, cycle);
  };
  hooks.extraMinutes = [&seat] { return seat.ExtraMinutes(); };
  // The node's console for the sysop's other terminals; the visit goes on without it.
  ConsoleServerSetup consoleSetup;
  consoleSetup.nodeDirectory = nodeDirectory;
  consoleSetup.video = &pc.Video();
  consoleSetup.onKey = [&seat](const std::string& key) { seat.Key(key); };
  consoleSetup.log = [&log](const std::string& event) { log->Note(event); };
  std::string noConsole;
  std::unique_ptr<ConsoleServer> console = ConsoleServer::Open(consoleSetup, &noConsole);
  if (!console) log->Note("console: not offered: " + noConsole);
  seat.VisitBegins();
  // May be null when the console could not be opened.
  seat.SetServer(console.get());
  VisitSettings settings;
  settings.dropPort = options.dropPort;
  const VisitOutcome outcome = RunVisit(pc, com, hooks, settings);
  // The seat must let go of the server before it is destroyed, or it would keep a dangling
  // pointer.
  seat.SetServer(nullptr);
  console.reset();

  // Reached without a sysop terminal too, when Start was never called. It comes before the error
  // line below, which would otherwise be written over the sysop's screen.
  terminal.Stop();
  for (auto& line : lines) {
    if (line) line->Close();
  }
  // With the sysop's screen gone, say why a door ended on an error where the BBS keeps its logs.
  if (!outcome.errorLine.empty()) std::cerr << "brenvix: " << outcome.errorLine << "\n";
  return 0;
}

}  // namespace brenvix
