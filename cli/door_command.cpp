/*
 * Turns the top line's words into DoorOptions and runs a visit with them. The constructor binds
 * the words to members, the parse fills those, and TakeTopWords makes line specs, console mode and
 * idle times from them. It has to run after the parse and before Run, and it returns at the first
 * bad word, with the later options not yet set. Run then picks a pooled visit or one in the
 * current directory.
 */
#include "cli/door_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <set>

#include "door/door_session.h"
#include "door/node_pool.h"
#include "text/run_error.h"

namespace brenvix {

namespace {

constexpr const char* kLineHelp =
    "none | stdio | fd:N | listen:HOST:PORT | connect:HOST:PORT | tty:/dev/PATH | door32:PATH "
    "[,raw|,telnet|,websocket] [,baud=N] [,charset=cp437|utf8|auto] [,del=raw|bs] [,idle=MINUTES]";

constexpr const char* kLineDefaultsHelp =
    "Line defaults: charset=auto on every socket line (listen, connect, fd:, door32:) and on a "
    "stdio socket or terminal, cp437 on a stdio pipe and a tty: device; del=bs on every line; "
    "idle=10 on listen and connect lines and on every line under --node-pool. A stdio or fd: "
    "terminal is set raw for the visit and given back as it was.";

constexpr const char* kDropPortHelp =
    "Take the drop file's port as COMN (1 to 4) and the caller as remote, whatever port it names "
    "(for a BBS that writes COM0: or DOOR32.SYS comm type 0 for a door on stdio)";

// A line that reads or writes the standard streams shares them with the sysop console.
bool UsesStandardStreams(const LineSpec& spec) {
  // Descriptor 2 does not count, so a line on fd:2 leaves the console its terminal.
  return spec.kind == LineKind::kStdio ||
         (spec.kind == LineKind::kFd && (spec.fd == 0 || spec.fd == 1));
}

// What a line is plugged into, as far as two lines could share it; empty when they cannot.
std::string LineOutlet(const LineSpec& spec) {
  switch (spec.kind) {
    case LineKind::kNone:
    case LineKind::kConnect:
      // An empty outlet is skipped by CheckSharedLines, so several COM ports may be none, or
      // connect to the same place.
      return "";
    case LineKind::kStdio:
      return "stdio";
    case LineKind::kFd:
      // Descriptors 0 and 1 share the stdio outlet: stdio on one port and fd:1 on another clash,
      // while fd:4 and fd:5 do not.
      return spec.fd <= 1 ? "stdio" : "fd:" + std::to_string(spec.fd);
    case LineKind::kListen:
      // The port alone is the key, so two listen lines on port 2323 clash even when their hosts
      // differ.
      return "listen:" + std::to_string(spec.port);
    case LineKind::kTty:
      return "tty:" + spec.device;
    case LineKind::kDoor32:
      return "door32:" + spec.dropFile;
  }
  return "";
}

// Two COM ports cannot be plugged into the same stream or the same device.
std::string CheckSharedLines(const DoorOptions& options) {
  std::set<std::string> taken;
  for (size_t i = 0; i < options.com.size(); ++i) {
    const std::string outlet = LineOutlet(options.com[i]);
    // The second half of insert's result is false when the outlet was already taken. With stdio on
    // COM1 and fd:0 on COM3, COM1 keeps it and the message names --com3.
    if (!outlet.empty() && !taken.insert(outlet).second) {
      return "--com" + std::to_string(i + 1) + " " + options.com[i].text +
             ": that line is already plugged into another COM port";
    }
  }
  return "";
}

// The sysop console: as asked, else on a terminal unless the caller's line has the streams.
std::string ChooseConsole(const std::string& console, bool stdoutIsTerminal, DoorOptions& options) {
  bool lineOnStandardStreams = false;
  for (const LineSpec& spec : options.com) lineOnStandardStreams |= UsesStandardStreams(spec);
  if (console == "tty") {
    // Only the lines are looked at here: tty asked for by name is granted even when the standard
    // output is no terminal.
    if (lineOnStandardStreams) {
      return "--console tty: the standard streams already carry the caller's line";
    }
    options.console = ConsoleMode::kTty;
  } else if (console == "none") {
    options.console = ConsoleMode::kNone;
  } else {
    // No --console was given, since the option's check lets only tty and none through.
    options.console =
        stdoutIsTerminal && !lineOnStandardStreams ? ConsoleMode::kTty : ConsoleMode::kNone;
  }
  return "";
}

}  // namespace

DoorCommand::DoorCommand(CLI::App& app) {
  // The grammar once, under the options that take it.
  app.footer(std::string("LINE: ") + kLineHelp + "\n\n" + kLineDefaultsHelp);
  for (size_t i = 0; i < comText_.size(); ++i) {
    // The option keeps a reference to the string, whose starting value "none" stands when the
    // option is left out. Index 0 is COM1, here and in options.com.
    app.add_option("--com" + std::to_string(i + 1), comText_[i],
                   "What COM" + std::to_string(i + 1) + " is plugged into (LINE, below)")
        ->type_name("LINE");
  }
  app.add_flag("--version", showVersion_, "Show the version and end");
  app.add_option("--console", console_, "The sysop console: tty or none")
      ->check(CLI::IsMember({"tty", "none"}).description(""))
      ->type_name("tty|none");
  app.add_flag("--fossil", options.fossil,
               "Load a FOSSIL driver on int 14h; the door still opens its own port directly");
  app.add_option("--log", logFile_, "Append one line per event to FILE")->type_name("FILE");
  app.add_option("--drop-port", options.dropPort, kDropPortHelp)
      ->check(CLI::Range(1, 4).description(""))
      ->type_name("N");
  app.add_option("--node-pool", options.nodePool,
                 "Run the visit in the first free node directory this glob names")
      ->type_name("PATTERN");
}

std::string DoorCommand::TakeTopWords(bool stdoutIsTerminal) {
  for (size_t i = 0; i < comText_.size(); ++i) {
    try {
      // A bad line throws RunError; it is caught here so that the message can name the option, and
      // so that it leaves as a bad command line.
      options.com[i] = ParseLineSpec(comText_[i]);
    } catch (const RunError& error) {
      return "--com" + std::to_string(i + 1) + ": " + error.what();
    }
  }
  // This check and the console choice read options.com, so all four lines have to be parsed first.
  if (std::string shared = CheckSharedLines(options); !shared.empty()) return shared;
  if (std::string wrong = ChooseConsole(console_, stdoutIsTerminal, options); !wrong.empty()) {
    return wrong;
  }
  options.logFile = logFile_;
  // A pool's door answers its callers itself: nobody else watches them.
  for (LineSpec& spec : options.com) {
    // An idle time written on the line wins. The default depends on the line's kind and on whether
    // a pool was named, which is known only once the whole command line is parsed.
    if (!spec.idleGiven) {
      spec.idleMinutes = DefaultIdleMinutes(spec.kind, !options.nodePool.empty());
    }
  }
  return "";
}

int DoorCommand::Run() const {
  if (!options.nodePool.empty()) return RunPooledVisit(options);
  return RunDoorSession(options, std::filesystem::current_path());
}

}  // namespace brenvix
