#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "text/run_error.h"

namespace brenvix {
namespace {

constexpr const char* kLineHelp =
    "none | stdio | fd:N | listen:HOST:PORT | connect:HOST:PORT | tty:/dev/PATH | door32:PATH "
    "[,raw|,telnet] [,baud=N] [,charset=cp437|utf8|auto] [,del=raw|bs] [,idle=MINUTES]";

constexpr const char* kLineDefaultsHelp =
    "Line defaults: charset=auto on every socket line (listen, connect, fd:, door32:) and on a "
    "stdio socket or terminal, cp437 on a stdio pipe and a tty: device; del=bs on every line; "
    "idle=10 on listen and connect lines and on every line under --node-pool. A stdio or fd: "
    "terminal is set raw for the visit and given back as it was.";

CommandLine Failure(const std::string& text) {
  CommandLine result;
  result.exitStatus = 2;
  result.message = "brenvix: " + text + "\n";
  return result;
}

// A line that reads or writes the standard streams shares them with the sysop console.
bool UsesStandardStreams(const LineSpec& spec) {
  return spec.kind == LineKind::kStdio ||
         (spec.kind == LineKind::kFd && (spec.fd == 0 || spec.fd == 1));
}

// Two COM ports cannot be plugged into the same stream or the same device.
std::string CheckSharedLines(const HostOptions& options) {
  std::set<std::string> taken;
  for (size_t i = 0; i < options.com.size(); ++i) {
    const LineSpec& spec = options.com[i];
    std::string key;
    switch (spec.kind) {
      case LineKind::kNone:
        continue;
      case LineKind::kStdio:
        key = "stdio";
        break;
      case LineKind::kFd:
        key = spec.fd <= 1 ? "stdio" : "fd:" + std::to_string(spec.fd);
        break;
      case LineKind::kListen:
        key = "listen:" + std::to_string(spec.port);
        break;
      case LineKind::kConnect:
        continue;
      case LineKind::kTty:
        key = "tty:" + spec.device;
        break;
      case LineKind::kDoor32:
        key = "door32:" + spec.dropFile;
        break;
    }
    if (!taken.insert(key).second) {
      return "--com" + std::to_string(i + 1) + " " + spec.text +
             ": that line is already plugged into another COM port";
    }
  }
  return "";
}

// Where the command line's words land before they become HostOptions.
struct Arguments {
  std::array<std::string, 4> comText{"none", "none", "none", "none"};
  bool showVersion = false;
  std::string console;
  bool fossil = false;
  std::string logFile;
  int dropPort = 0;
  std::string nodePool;
  CLI::App* demo = nullptr;
  int listenPort = 0;
  std::string demoDrop = "door.sys";
  CLI::App* check = nullptr;
  std::string checkDir = ".";
  CLI::App* preview = nullptr;
  std::string previewFile, previewOut;
  CLI::App* init = nullptr;
  std::string initDir, initFrom, initOwner;
  int initNodes = 0;
  CLI::App* stats = nullptr;
  std::vector<std::string> statsLogs;
  std::string statsSince, statsAnsi, statsPng;
  CLI::App* spy = nullptr;
  std::string spyDir;
  CLI::App* nodes = nullptr;
  std::vector<std::string> nodePatterns;
  bool nodesWatch = false;
};

void AddDoorOptions(CLI::App& app, Arguments& a) {
  for (size_t i = 0; i < a.comText.size(); ++i) {
    app.add_option("--com" + std::to_string(i + 1), a.comText[i],
                   "What COM" + std::to_string(i + 1) + " is plugged into: " + kLineHelp)
        ->type_name("LINE");
  }
  app.add_flag("--version", a.showVersion, "Show the version and end");
  app.add_option("--console", a.console, "The sysop console: tty or none")
      ->check(CLI::IsMember({"tty", "none"}));
  app.add_flag("--fossil", a.fossil,
               "Load a FOSSIL driver on int 14h; the door still opens its own port directly");
  app.add_option("--log", a.logFile, "Append one line per event to FILE")->type_name("FILE");
  constexpr const char* kDropPortHelp =
      "Take the drop file's port as COMN and the caller as remote, whatever port it names "
      "(for a BBS that writes COM0: or DOOR32.SYS comm type 0 for a door on stdio)";
  app.add_option("--drop-port", a.dropPort, kDropPortHelp)->check(CLI::Range(1, 4))->type_name("N");

  app.add_option("--node-pool", a.nodePool,
                 "Run the visit in the first free node directory this glob names")
      ->type_name("PATTERN");
}

void AddDemoCheckAndPreview(CLI::App& app, Arguments& a) {
  a.demo = app.add_subcommand("demo", "Lay out the demo node and run a visit there");
  a.demo->add_option("--listen", a.listenPort, "Take the caller on this TCP port (telnet)")
      ->check(CLI::Range(1, 65535))
      ->type_name("PORT");
  a.demo
      ->add_option("--drop", a.demoDrop,
                   "The drop file the demo's BBS writes: door.sys, or door32 (it hands the "
                   "caller's socket over through DOOR32.SYS)")
      ->check(CLI::IsMember({"door.sys", "door32"}))
      ->type_name("FORMAT");
  a.check = app.add_subcommand("check", "Check a node directory for problems");
  a.check->add_option("DIR", a.checkDir, "The node directory (default: the current one)");
  a.check
      ->add_option("--drop-port", a.dropPort,
                   "Check the drop file as a visit with --drop-port N reads it")
      ->check(CLI::Range(1, 4))
      ->type_name("N");
  a.preview = app.add_subcommand("preview", "Draw an ANSI screen file as a PNG picture");
  a.preview->add_option("FILE", a.previewFile, "The ANSI screen file")->required();
  a.preview->add_option("-o", a.previewOut, "The picture to write (default: FILE with .png)")
      ->type_name("FILE");
}

void AddInitAndStats(CLI::App& app, Arguments& a) {
  a.init = app.add_subcommand("init", "Lay out node directories DIR/node1..nodeN");
  a.init->add_option("DIR", a.initDir, "Where the nodes go")->required();
  a.init->add_option("--nodes", a.initNodes, "How many nodes")
      ->required()
      ->check(CLI::Range(1, 999));
  a.init->add_option("--from", a.initFrom, "The node to copy (default: the demo node)")
      ->type_name("NODE");
  a.init
      ->add_option("--owner", a.initOwner,
                   "The user the nodes are given to when run as root (default: brenvix)")
      ->type_name("USER");
  a.stats = app.add_subcommand("stats", "Usage figures from event logs, as a bulletin");
  a.stats->add_option("LOG", a.statsLogs, "Event logs (--log files)")->required();
  a.stats->add_option("--since", a.statsSince, "Only visits from this day on")
      ->type_name("YYYY-MM-DD");
  a.stats->add_option("--ansi", a.statsAnsi, "Write an 80x24 CP437 bulletin")
      ->type_name("FILE.ans");
  a.stats->add_option("--png", a.statsPng, "Draw the bulletin as a picture")->type_name("FILE.png");
}

void AddSysopViews(CLI::App& app, Arguments& a) {
  a.spy = app.add_subcommand("spy", "Watch a running door's console and type in its place");
  a.spy->add_option("NODE-DIR", a.spyDir, "The node directory of the door")->required();
  a.nodes = app.add_subcommand("nodes", "One line per node: idle or busy, who, where, how long");
  a.nodes->add_option("DIR", a.nodePatterns, "Node directories or globs of them")->required();
  a.nodes->add_flag("--watch", a.nodesWatch, "Keep the list current in place");
}

// The sysop console: as asked, else on a terminal unless the caller's line has the streams.
std::string ChooseConsole(const std::string& console, bool stdoutIsTerminal, HostOptions& options) {
  bool lineOnStandardStreams = false;
  for (const LineSpec& spec : options.com) lineOnStandardStreams |= UsesStandardStreams(spec);
  if (console == "tty") {
    if (lineOnStandardStreams) {
      return "--console tty: the standard streams already carry the caller's line";
    }
    options.console = ConsoleMode::kTty;
  } else if (console == "none") {
    options.console = ConsoleMode::kNone;
  } else {
    options.console =
        stdoutIsTerminal && !lineOnStandardStreams ? ConsoleMode::kTty : ConsoleMode::kNone;
  }
  return "";
}

void TakeSubcommand(const Arguments& a, HostOptions& options) {
  if (a.demo->parsed()) {
    options.subcommand = Subcommand::kDemo;
    options.listenPort = static_cast<uint16_t>(a.listenPort);
    options.demoDrop = a.demoDrop;
  } else if (a.check->parsed()) {
    options.subcommand = Subcommand::kCheck;
    options.checkDir = a.checkDir;
  } else if (a.init->parsed()) {
    options.subcommand = Subcommand::kInit;
    options.initDir = a.initDir;
    options.initNodes = a.initNodes;
    options.initFrom = a.initFrom;
    options.initOwner = a.initOwner;
  } else if (a.stats->parsed()) {
    options.subcommand = Subcommand::kStats;
    options.stats.logs.assign(a.statsLogs.begin(), a.statsLogs.end());
    options.stats.since = a.statsSince;
    options.stats.ansi = a.statsAnsi;
    options.stats.png = a.statsPng;
  } else if (a.spy->parsed()) {
    options.subcommand = Subcommand::kSpy;
    options.spyDir = a.spyDir;
  } else if (a.nodes->parsed()) {
    options.subcommand = Subcommand::kNodes;
    options.nodePatterns = a.nodePatterns;
    options.nodesWatch = a.nodesWatch;
  } else if (a.preview->parsed()) {
    options.subcommand = Subcommand::kPreview;
    options.previewFile = a.previewFile;
    options.previewOut = a.previewOut.empty()
                             ? std::filesystem::path(a.previewFile).replace_extension(".png")
                             : std::filesystem::path(a.previewOut);
  }
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, bool stdoutIsTerminal) {
  CLI::App app{"Brenvix door menu on an emulated PC", "brenvix"};
  app.set_help_flag("-h,--help", "Show this help and end");
  app.footer(kLineDefaultsHelp);
  app.require_subcommand(0, 1);
  Arguments a;
  AddDoorOptions(app, a);
  AddDemoCheckAndPreview(app, a);
  AddInitAndStats(app, a);
  AddSysopViews(app, a);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CommandLine result;
    result.message = app.help();
    return result;
  } catch (const CLI::ParseError& error) {
    return Failure(std::string(error.what()) + " (see brenvix --help)");
  }

  if (a.showVersion) {
    CommandLine result;
    result.message = "brenvix " BRENVIX_VERSION "\n";
    return result;
  }

  HostOptions options;
  for (size_t i = 0; i < a.comText.size(); ++i) {
    try {
      options.com[i] = ParseLineSpec(a.comText[i]);
    } catch (const RunError& error) {
      return Failure("--com" + std::to_string(i + 1) + ": " + error.what());
    }
  }
  if (std::string shared = CheckSharedLines(options); !shared.empty()) return Failure(shared);
  if (std::string wrong = ChooseConsole(a.console, stdoutIsTerminal, options); !wrong.empty()) {
    return Failure(wrong);
  }
  options.fossil = a.fossil;
  options.logFile = a.logFile;
  options.nodePool = a.nodePool;
  // A pool's door answers its callers itself: nobody else watches them.
  for (LineSpec& spec : options.com) {
    if (!spec.idleGiven)
      spec.idleMinutes = DefaultIdleMinutes(spec.kind, !options.nodePool.empty());
  }
  options.dropPort = a.dropPort;
  TakeSubcommand(a, options);

  CommandLine result;
  result.run = true;
  result.options = std::move(options);
  return result;
}

}  // namespace brenvix
