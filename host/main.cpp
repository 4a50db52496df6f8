// brenvix: the door on a Linux host. The host command line says what the emulated PC's COM
// ports are plugged into; the program itself takes no arguments.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "host/command_line.h"
#include "host/demo_node.h"
#include "host/door_session.h"
#include "host/node_check.h"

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
  if (options.listenPort != 0) {
    // A caller on COM1 over telnet: the drop file says so.
    std::filesystem::copy_file(node / "bbs" / "door-com1.sys", node / "bbs" / "door.sys",
                               std::filesystem::copy_options::overwrite_existing);
    options.com[0] = ParseLineSpec("listen:127.0.0.1:" + std::to_string(options.listenPort));
  }
  std::cerr << "brenvix: demo node in " << node.string() << "\n";
  return RunDoorSession(options, node);
}

// The picture is drawn by brenvix-preview, so that its libraries stay out of every door.
int RunPreview(const std::filesystem::path& file, const std::filesystem::path& out) {
  const std::string program = HelperProgram("brenvix-preview").string();
  const std::string fileText = file.string(), outText = out.string();
  const pid_t child = fork();
  if (child == 0) {
    const char* argv[] = {program.c_str(), fileText.c_str(), outText.c_str(), nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    std::cerr << "brenvix: cannot run " << program << ": " << std::strerror(errno) << "\n";
    _exit(1);
  }
  if (child < 0) {
    std::cerr << "brenvix: cannot start the preview: " << std::strerror(errno) << "\n";
    return 1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a caller gone mid-write is a lost carrier, not a crash
  const CommandLine command = ParseCommandLine(argc, argv, isatty(STDOUT_FILENO) == 1);
  if (!command.run) {
    (command.exitStatus == 0 ? std::cout : std::cerr) << command.message;
    return command.exitStatus;
  }
  const HostOptions& options = command.options;
  switch (options.subcommand) {
    case Subcommand::kCheck:
      return CheckNode(options.checkDir.empty() ? std::filesystem::current_path() : options.checkDir,
                       std::cout);
    case Subcommand::kPreview: {
      std::filesystem::path out = options.previewOut;
      if (out.empty()) out = std::filesystem::path(options.previewFile).replace_extension(".png");
      return RunPreview(options.previewFile, out);
    }
    case Subcommand::kDemo:
      return RunDemo(options);
    case Subcommand::kRun:
      break;
  }
  return RunDoorSession(options, std::filesystem::current_path());
}
