/*
 * Forks a child that executes the picture helper with both paths, then waits and returns its exit
 * status.
 */
#include "sysop/preview_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "node/demo_node.h"

namespace brenvix {

int RunPreview(const std::filesystem::path& file, const std::filesystem::path& out) {
  const std::string program = HelperProgram("brenvix-preview").string();
  const std::string fileText = file.string(), outText = out.string();
  const pid_t child = fork();
  if (child == 0) {
    const char* argv[] = {program.c_str(), fileText.c_str(), outText.c_str(), nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    std::cerr << "brenvix: cannot run " << program << ": " << std::strerror(errno) << "\n";
    // Reached only when execv fails; _exit skips the exit handlers and unflushed stdio buffers
    // copied from the parent.
    _exit(1);
  }
  if (child < 0) {
    std::cerr << "brenvix: cannot start the preview: " << std::strerror(errno) << "\n";
    return 1;
  }
  int status = 0;
  // A signal handler can interrupt the wait, so EINTR waits again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  // A helper exiting with 2 gives 2; one killed by a signal gives 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace brenvix
