// brenvix: the door on a Linux host. The host command line says what the emulated PC's COM
// ports are plugged into; the program itself takes no arguments.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>

#include "cli/command_line.h"
#include "node/demo_node.h"

namespace {

int RunCommand(int argc, char** argv) {
  // A host runs hundreds of nodes, one process each. The line's threads allocate little, so one
  // malloc arena serves them all and spares every node the pages of an arena per thread.
  mallopt(M_ARENA_MAX, 1);
  std::signal(SIGPIPE, SIG_IGN);     // a caller gone mid-write is a lost carrier, not a crash
  brenvix::PutOwnDirectoryOnPath();  // before any thread: the environment is no thread's to share
  const brenvix::CommandLine command =
      brenvix::ParseCommandLine(argc, argv, isatty(STDOUT_FILENO) == 1);
  if (!command.run) {
    (command.exitStatus == 0 ? std::cout : std::cerr) << command.message;
    return command.exitStatus;
  }
  return command.command->Run();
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
