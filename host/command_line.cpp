/*
 * Turns argv into either options to run with or a message and an exit status to end with.
 * ParseCommandLine binds local variables to the CLI11 options and parses once. Only then does it
 * check what single options cannot show: ParseLineSpec reads each port's text, CheckSharedLines
 * compares the four results, and UsesStandardStreams settles whether the console may have the
 * terminal. A fault on the way leaves through Failure, before run is set. Nothing is printed here:
 * the caller acts on the returned CommandLine.
 */
#include "host/command_line.h"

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

// Leaves run false, so the options in the result are bare defaults and not for use. The text comes
// without prefix or newline; both are added here.
CommandLine Failure(const std::string& text) {
  CommandLine result;
  result.exitStatus = 2;
  result.message = "brenvix: " + text + "\n";
  return result;
}

// A line that reads or writes the standard streams shares them with the sysop console.
bool UsesStandardStreams(const LineSpec& spec) {
  // One of the two streams is enough: fd:0 alone already takes the input the console would need.
  // fd:2 does not count.
  return spec.kind == LineKind::kStdio ||
         (spec.kind == LineKind::kFd && (spec.fd == 0 || spec.fd == 1));
}

// Two COM ports cannot be plugged into the same stream or the same device.
std::string CheckSharedLines(const HostOptions& options) {
  // Each line is reduced to a key naming the resource it would hold, and a key met twice is a
  // clash. With --com1 stdio and --com3 fd:1 both keys are "stdio", so the message names --com3,
  // the later port. An empty result means no clash.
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
        // The port alone is the key: two listening lines on the same port clash even when their
        // hosts differ.
        key = "listen:" + std::to_string(spec.port);
        break;
      // Outgoing calls are not compared, so two ports may connect to the same host and port.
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

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, bool stdoutIsTerminal) {
  CLI::App app{"Brenvix door menu on an emulated PC", "brenvix"};
  app.set_help_flag("-h,--help", "Show this help and end");
  // At most one subcommand, which the else-if chain at the end relies on; with none the visit
  // itself is run.
  app.require_subcommand(0, 1);

  // CLI11 keeps references to these strings and writes into them during parse, so they, like the
  // other bound variables below, must stay in place until then. "none" is what an option not given
  // leaves behind.
  std::array<std::string, 4> comText{"none", "none", "none", "none"};
  for (size_t i = 0; i < comText.size(); ++i) {
    app.add_option("--com" + std::to_string(i + 1), comText[i],
                   "What COM" + std::to_string(i + 1) + " is plugged into: " + kLineHelp)
        ->type_name("LINE");
  }
  bool showVersion = false;
  app.add_flag("--version", showVersion, "Show the version and end");
  std::string console;
  app.add_option("--console", console, "The sysop console: tty or none")
      ->check(CLI::IsMember({"tty", "none"}));
  bool fossil = false;
  app.add_flag("--fossil", fossil,
               "Load a FOSSIL driver on int 14h; the door still opens its own port directly");
  std::string logFile;
  app.add_option("--log", logFile, "Append one line per event to FILE")->type_name("FILE");
  int dropPort = 0;
  constexpr const char* kDropPortHelp =
      "Take the drop file's port as COMN and the caller as remote, whatever port it names "
      "(for a BBS that writes COM0: or DOOR32.SYS comm type 0 for a door on stdio)";
  // The range is checked only on a value that was given, so the initial 0 can stand for "not
  // given".
  app.add_option("--drop-port", dropPort, kDropPortHelp)->check(CLI::Range(1, 4))->type_name("N");

  std::string nodePool;
  app.add_option("--node-pool", nodePool,
                 "Run the visit in the first free node directory this glob names")
      ->type_name("PATTERN");

  CLI::App* demo = app.add_subcommand("demo", "Lay out the demo node and run a visit there");
  int listenPort = 0;
  demo->add_option("--listen", listenPort, "Take the caller on this TCP port (telnet)")
      ->check(CLI::Range(1, 65535))
      ->type_name("PORT");
  std::string demoDrop = "door.sys";
  demo->add_option("--drop", demoDrop,
                   "The drop file the demo's BBS writes: door.sys, or door32 (it hands the "
                   "caller's socket over through DOOR32.SYS)")
      ->check(CLI::IsMember({"door.sys", "door32"}))
      ->type_name("FORMAT");
  CLI::App* check = app.add_subcommand("check", "Check a node directory for problems");
  std::string checkDir = ".";
  check->add_option("DIR", checkDir, "The node directory (default: the current one)");
  // Bound to the same variable as the top-level option, so the number is accepted before or after
  // the word check.
  check->add_option("--drop-port", dropPort, "Check the drop file as a visit with --drop-port N reads it")
      ->check(CLI::Range(1, 4))
      ->type_name("N");
  CLI::App* preview = app.add_subcommand("preview", "Draw an ANSI screen file as a PNG picture");
  std::string previewFile, previewOut;
  preview->add_option("FILE", previewFile, "The ANSI screen file")->required();
  preview->add_option("-o", previewOut, "The picture to write (default: FILE with .png)")
      ->type_name("FILE");

  CLI::App* init = app.add_subcommand("init", "Lay out node directories DIR/node1..nodeN");
  std::string initDir, initFrom;
  int initNodes = 0;
  init->add_option("DIR", initDir, "Where the nodes go")->required();
  init->add_option("--nodes", initNodes, "How many nodes")->required()->check(CLI::Range(1, 999));
  init->add_option("--from", initFrom, "The node to copy (default: the demo node)")
      ->type_name("NODE");
  CLI::App* stats = app.add_subcommand("stats", "Usage figures from event logs, as a bulletin");
  std::vector<std::string> statsLogs;
  std::string statsSince, statsAnsi, statsPng;
  stats->add_option("LOG", statsLogs, "Event logs (--log files)")->required();
  stats->add_option("--since", statsSince, "Only visits from this day on")->type_name("YYYY-MM-DD");
  stats->add_option("--ansi", statsAnsi, "Write an 80x24 CP437 bulletin")->type_name("FILE.ans");
  stats->add_option("--png", statsPng, "Draw the bulletin as a picture")->type_name("FILE.png");

  try {
    // CallForHelp derives from ParseError, so it has to be caught first; in the other order --help
    // would end as a failure with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CommandLine result;
    result.message = app.help();
    return result;
  } catch (const CLI::ParseError& error) {
    return Failure(std::string(error.what()) + " (see brenvix --help)");
  }

  // Looked at before the line specs are read: --version still answers when a --com text is wrong,
  // though not when the parse itself failed.
  if (showVersion) {
    CommandLine result;
    // The literals are joined at compile time, so BRENVIX_VERSION must be a string literal.
    result.message = "brenvix " BRENVIX_VERSION "\n";
    return result;
  }

  HostOptions options;
  for (size_t i = 0; i < comText.size(); ++i) {
    try {
      // Slot i is COM i+1, here and in the messages.
      options.com[i] = ParseLineSpec(comText[i]);
    } catch (const RunError& error) {
      return Failure("--com" + std::to_string(i + 1) + ": " + error.what());
    }
  }
  // Needs all four specs parsed, as a clash may lie between any two of them.
  if (std::string shared = CheckSharedLines(options); !shared.empty()) return Failure(shared);

  bool lineOnStandardStreams = false;
  for (const LineSpec& spec : options.com) lineOnStandardStreams |= UsesStandardStreams(spec);
  if (console == "tty") {
    if (lineOnStandardStreams) {
      return Failure("--console tty: the standard streams already carry the caller's line");
    }
    options.console = ConsoleMode::kTty;
  } else if (console == "none") {
    options.console = ConsoleMode::kNone;
  } else {
    // With no --console given, a line on the standard streams wins over the terminal: --com1 stdio
    // typed at a terminal gives no console, where an explicit --console tty would have been
    // refused above.
    options.console =
        stdoutIsTerminal && !lineOnStandardStreams ? ConsoleMode::kTty : ConsoleMode::kNone;
  }
  options.fossil = fossil;
  options.logFile = logFile;
  options.nodePool = nodePool;
  options.dropPort = dropPort;

  if (demo->parsed()) {
    options.subcommand = Subcommand::kDemo;
    // The range check keeps a given port within 1 to 65535 and the default is 0, so the cast loses
    // nothing.
    options.listenPort = static_cast<uint16_t>(listenPort);
    options.demoDrop = demoDrop;
  } else if (check->parsed()) {
    options.subcommand = Subcommand::kCheck;
    options.checkDir = checkDir;
  } else if (init->parsed()) {
    options.subcommand = Subcommand::kInit;
    options.initDir = initDir;
    options.initNodes = initNodes;
    options.initFrom = initFrom;
  } else if (stats->parsed()) {
    options.subcommand = Subcommand::kStats;
    options.statsLogs.assign(statsLogs.begin(), statsLogs.end());
    options.statsSince = statsSince;
    options.statsAnsi = statsAnsi;
    options.statsPng = statsPng;
  } else if (preview->parsed()) {
    options.subcommand = Subcommand::kPreview;
    options.previewFile = previewFile;
    // Only the extension of the last path component changes: art/menu.ans becomes art/menu.png,
    // and a name without one gets .png added.
    options.previewOut = previewOut.empty()
                             ? std::filesystem::path(previewFile).replace_extension(".png")
                             : std::filesystem::path(previewOut);
  }

  CommandLine result;
  result.run = true;
  result.options = std::move(options);
  return result;
}

}  // namespace brenvix
