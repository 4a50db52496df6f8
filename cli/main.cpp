// brenvix: the door on a Linux host. The host command line says what the emulated PC's COM
// ports are plugged into; the program itself takes no arguments.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "door/door_session.h"
#include "door/node_pool.h"
#include "line/line_endpoint.h"
#include "node/demo_node.h"
#include "sysop/node_check.h"
#include "sysop/node_init.h"
#include "sysop/preview_runner.h"
#include "sysop/spy.h"
#include "sysop/usage_stats.h"

using namespace brenvix;

namespace {

int RunDemo(HostOptions options) {
  if (options.listenPort == 0 && options.console != ConsoleMode::kTty) {
    std::cerr << "brenvix: the demo needs a terminal for its local caller (or --listen PORT)\n";
    return 2;
  }
  std::filesystem::path node;
  try {
    node = LayOutDemoNode();
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    return 2;
  }
  std::cerr << "brenvix: demo node in " << node.string() << "\n";
  if (options.demoDrop == "door32") {
    try {
      if (options.listenPort == 0) {
        UseDemoDoor32(node, 0, 0);  // the sysop at the console
      } else {
        // Play the BBS: answer the caller, then hand the socket over through DOOR32.SYS.
        LineEndpoint caller = OpenListenEndpoint(
            ParseLineSpec("listen:127.0.0.1:" + std::to_string(options.listenPort)),
            [](uint16_t port) {
              std::cerr << "brenvix: demo BBS waiting for a caller on port " << port << "\n";
            });
        UseDemoDoor32(node, 2, caller.readFd);
        options.com[0] = ParseLineSpec("door32:" + (node / "bbs" / "door32.sys").string());
      }
    } catch (const std::exception& e) {
      std::cerr << "brenvix: " << e.what() << "\n";
      return 2;
    }
  } else if (options.listenPort != 0) {
    // A caller on COM1 over telnet: the drop file says so.
    std::filesystem::copy_file(node / "bbs" / "door-com1.sys", node / "bbs" / "door.sys",
                               std::filesystem::copy_options::overwrite_existing);
    options.com[0] = ParseLineSpec("listen:127.0.0.1:" + std::to_string(options.listenPort));
  }
  const int status = RunDoorSession(options, node);
  // The node was laid out for this one visit.
  std::error_code ignored;
  std::filesystem::remove_all(node, ignored);
  return status;
}

int RunCommand(int argc, char** argv) {
  // A host runs hundreds of nodes, one process each. The line's threads allocate little, so one
  // malloc arena serves them all and spares every node the pages of an arena per thread.
  mallopt(M_ARENA_MAX, 1);
  std::signal(SIGPIPE, SIG_IGN);  // a caller gone mid-write is a lost carrier, not a crash
  const CommandLine command = ParseCommandLine(argc, argv, isatty(STDOUT_FILENO) == 1);
  if (!command.run) {
    (command.exitStatus == 0 ? std::cout : std::cerr) << command.message;
    return command.exitStatus;
  }
  const HostOptions& options = command.options;
  switch (options.subcommand) {
    case Subcommand::kCheck:
      return CheckNode(
          options.checkDir.empty() ? std::filesystem::current_path() : options.checkDir, std::cout,
          options.dropPort);
    case Subcommand::kPreview: {
      std::filesystem::path out = options.previewOut;
      if (out.empty()) out = std::filesystem::path(options.previewFile).replace_extension(".png");
      return RunPreview(options.previewFile, out);
    }
    case Subcommand::kDemo:
      return RunDemo(options);
    case Subcommand::kInit:
      return InitNodes(options.initDir, options.initNodes, options.initFrom, options.initOwner,
                       std::cout, std::cerr);
    case Subcommand::kStats:
      return RunStats(options.stats, std::cout, std::cerr);
    case Subcommand::kSpy:
      return RunSpy(options.spyDir);
    case Subcommand::kNodes:
      return ListNodes(options.nodePatterns, options.nodesWatch, std::cout);
    case Subcommand::kRun:
      break;
  }
  if (!options.nodePool.empty()) return RunPooledVisit(options);
  return RunDoorSession(options, std::filesystem::current_path());
}

}  // namespace

// Whatever fails on the way in (no descriptor left for a pipe, no thread to be had) ends the
// door with one line and status 2, never with an abort.
int main(int argc, char** argv) {
  try {
    return RunCommand(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "brenvix: start-up failed\n";
  }
  return 2;
}
