#include "host/command_line.h"

#include <CLI/CLI.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "text/run_error.h"

namespace brenvix {
namespace {

constexpr const char* kLineHelp =
    "none | stdio | fd:N | listen:HOST:PORT | connect:HOST:PORT | tty:/dev/PATH "
    "[,raw|,telnet] [,baud=N] [,idle=MINUTES]";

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
  app.require_subcommand(0, 1);

  std::array<std::string, 4> comText{"none", "none", "none", "none"};
  for (size_t i = 0; i < comText.size(); ++i) {
    app.add_option("--com" + std::to_string(i + 1), comText[i],
                   "What COM" + std::to_string(i + 1) + " is plugged into: " + kLineHelp)
        ->type_name("LINE");
  }
  std::string console;
  app.add_option("--console", console, "The sysop console: tty or none")
      ->check(CLI::IsMember({"tty", "none"}));
  bool fossil = false;
  app.add_flag("--fossil", fossil, "Load a FOSSIL driver on int 14h");
  std::string logFile;
  app.add_option("--log", logFile, "Append one line per event to FILE")->type_name("FILE");

  CLI::App* demo = app.add_subcommand("demo", "Lay out the demo node and run a visit there");
  int listenPort = 0;
  demo->add_option("--listen", listenPort, "Take the caller on this TCP port (telnet)")
      ->check(CLI::Range(1, 65535))
      ->type_name("PORT");
  CLI::App* check = app.add_subcommand("check", "Check a node directory for problems");
  std::string checkDir = ".";
  check->add_option("DIR", checkDir, "The node directory (default: the current one)");
  CLI::App* preview = app.add_subcommand("preview", "Draw an ANSI screen file as a PNG picture");
  std::string previewFile, previewOut;
  preview->add_option("FILE", previewFile, "The ANSI screen file")->required();
  preview->add_option("-o", previewOut, "The picture to write (default: FILE with .png)")
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CommandLine result;
    result.message = app.help();
    return result;
  } catch (const CLI::ParseError& error) {
    return Failure(std::string(error.what()) + " (see brenvix --help)");
  }

  HostOptions options;
  for (size_t i = 0; i < comText.size(); ++i) {
    try {
      options.com[i] = ParseLineSpec(comText[i]);
    } catch (const RunError& error) {
      return Failure("--com" + std::to_string(i + 1) + ": " + error.what());
    }
  }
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
    options.console =
        stdoutIsTerminal && !lineOnStandardStreams ? ConsoleMode::kTty : ConsoleMode::kNone;
  }
  options.fossil = fossil;
  options.logFile = logFile;

  if (demo->parsed()) {
    options.subcommand = Subcommand::kDemo;
    options.listenPort = static_cast<uint16_t>(listenPort);
  } else if (check->parsed()) {
    options.subcommand = Subcommand::kCheck;
    options.checkDir = checkDir;
  } else if (preview->parsed()) {
    options.subcommand = Subcommand::kPreview;
    options.previewFile = previewFile;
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
