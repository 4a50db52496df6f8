#include "host/launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/line_backend.h"

namespace brenvix {
namespace {

using Clock = std::chrono::steady_clock;

void CloseDescriptorsFrom(int first, int keep) {
  // Everything the host opened is close-on-exec already; this also catches what others opened.
  if (keep >= first) {
    if (keep > first) syscall(SYS_close_range, first, keep - 1, 0);
    syscall(SYS_close_range, keep + 1, ~0U, 0);
  } else {
    syscall(SYS_close_range, first, ~0U, 0);
  }
}

// Only async-signal-safe calls from here to exec: the parent has threads.
struct ChildPlan {
  const char* path;
  char* const* argv;
  const char* directory;
  const char* inputFile;   // "" for none
  const char* outputFile;  // "" for none
  bool appendOutput;
  int line;  // the pty's slave, or -1
  int report;
  pid_t parent;
};

[[noreturn]] void Fail(int report) {
  int error = errno;
  [[maybe_unused]] ssize_t n = write(report, &error, sizeof error);
  _exit(127);
}

// Opens a redirection (relative to the node directory) onto one standard stream.
void Redirect(const char* file, int flags, int stream, int report) {
  if (file[0] == '\0') return;
  int fd = open(file, flags | O_CLOEXEC, 0644);
  if (fd < 0 || dup2(fd, stream) < 0) Fail(report);
  close(fd);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  const int line = plan.line;
  const int report = plan.report;
  // The program goes down with the door, however the door ends; the parent may already have.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != plan.parent) _exit(127);
  for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (line >= 0) {
    // Its own session with the pty as controlling terminal, so that a hang-up reaches it.
    setsid();
    ioctl(line, TIOCSCTTY, 0);
    dup2(line, 0);
    dup2(line, 1);
    dup2(line, 2);
    if (line > 2) close(line);
  }
  if (plan.directory[0] != '\0' && chdir(plan.directory) != 0) Fail(report);
  Redirect(plan.inputFile, O_RDONLY, 0, report);
  Redirect(plan.outputFile, O_WRONLY | O_CREAT | (plan.appendOutput ? O_APPEND : O_TRUNC), 1,
           report);
  CloseDescriptorsFrom(3, report);
  execv(plan.path, plan.argv);
  Fail(report);
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The processes whose parent is us (with orphans) or whose session is `session` (0: none).
std::vector<pid_t> Leftovers(pid_t session, bool orphans) {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string path = std::string("/proc/") + entry->d_name + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // pid (comm) state ppid pgrp session ...; comm may hold anything, so read after its last ')'.
    const char* after = strrchr(text, ')');
    char state = 0;
    long ppid = 0, group = 0, sid = 0;
    if (after == nullptr ||
        sscanf(after + 1, " %c %ld %ld %ld", &state, &ppid, &group, &sid) != 4) {
      continue;
    }
    if (state == 'Z' && ppid != self) continue;
    if ((orphans && ppid == self) || (session > 0 && sid == session)) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

// Ends what a launch left running: its session, and the orphans reparented to us.
void EndLeftovers(pid_t session, bool orphans) {
  for (int round = 0; round < 100; ++round) {
    if (orphans) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
    if (session > 0) kill(-session, SIGKILL);
    std::vector<pid_t> left = Leftovers(session, orphans);
    if (left.empty()) return;
    for (pid_t pid : left) kill(pid, SIGKILL);
    usleep(5000);
  }
}

// Waits for the child; after hungUp is signalled it is asked, then told, then made to end.
int WaitForChild(pid_t pid, int hungUp, int stopFd, std::chrono::milliseconds grace) {
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool hangUpSeen = false;
  int stage = 0;  // signals sent so far after the hang-up
  Clock::time_point next{};
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    // Once heard, the two stay readable: they are left out from then on.
    std::vector<pollfd> fds{{hangUpSeen ? -1 : hungUp, POLLIN, 0},
                            {hangUpSeen ? -1 : stopFd, POLLIN, 0}};
    if (pidFd >= 0) fds.push_back({pidFd, POLLIN, 0});
    int timeout = pidFd >= 0 ? -1 : 50;
    if (hangUpSeen && stage < 3) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      left = left < 0 ? 0 : left;
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    poll(fds.data(), fds.size(), timeout);
    if (!hangUpSeen && ((fds[0].revents | fds[1].revents) & POLLIN)) {
      hangUpSeen = true;
      next = Clock::now();
    }
    if (hangUpSeen && Clock::now() >= next && stage < 3) {
      static const int kSignals[] = {SIGHUP, SIGTERM, SIGKILL};
      kill(-pid, kSignals[stage]);
      kill(pid, kSignals[stage]);
      ++stage;
      next = Clock::now() + grace;
    }
  }
  if (pidFd >= 0) close(pidFd);
  return status < 0 ? -1 : StatusOf(status);
}

// A transparent pty: the caller's bytes pass as they are, as on the serial line itself.
bool OpenTransparentPty(int& master, int& slave) {
  termios settings{};
  cfmakeraw(&settings);
  settings.c_cflag |= CREAD | CLOCAL;
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, &settings, &size) != 0) return false;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return true;
}

// The parent's side of a fork: hears whether exec worked, hands the line over while the
// program runs and takes it back after. The program's exit status, or -1.
int AwaitLaunched(pid_t pid, int report, LineBackend* line, int master, int hungUp,
                  const LauncherSetup& setup) {
  int error = 0;
  ssize_t n;
  do {
    n = read(report, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    waitpid(pid, nullptr, 0);  // exec failed: it has already ended
    return -1;
  }
  if (line != nullptr) {
    line->HandOver(master, [hungUp] {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t w = write(hungUp, &one, sizeof one);
    });
  }
  const int status = WaitForChild(pid, hungUp, setup.stopFd, setup.hangUpGrace);
  // Nothing the program started outlives it: the background processes of its session (it
  // has one of its own on a pty), and those that left it for us to reap.
  EndLeftovers(line != nullptr ? pid : 0, setup.endOrphans);
  if (line != nullptr) line->TakeBack();
  return status;
}

}  // namespace

int LaunchProcess(const LaunchRequest& request, const LauncherSetup& setup) {
  if (setup.log != nullptr) setup.log->Launch(request.program, request.arguments);
  LineBackend* line = setup.line ? setup.line() : nullptr;

  // Everything the child needs is made before fork.
  std::string path = request.program.string();
  std::string directory = request.directory.string();
  std::string inputFile = request.inputFile.string();
  std::string outputFile = request.outputFile.string();
  std::vector<std::string> words{path};
  words.insert(words.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int master = -1, slave = -1;
  if (line != nullptr && !OpenTransparentPty(master, slave)) return -1;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (master >= 0) {
      close(master);
      close(slave);
    }
    return -1;
  }
  int hungUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  // A local program shares our terminal and its Ctrl-C; as system() does, we let it have them.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  if (line == nullptr) {
    if (setup.beforeLaunch) setup.beforeLaunch();
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
  }

  if (setup.endOrphans) prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    RunChild({path.c_str(), argv.data(), directory.c_str(), inputFile.c_str(), outputFile.c_str(),
              request.appendOutput, slave, report[1], parent});
  }
  close(report[1]);
  if (slave >= 0) close(slave);

  const int status = pid > 0 ? AwaitLaunched(pid, report[0], line, master, hungUp, setup) : -1;
  close(report[0]);
  close(hungUp);
  if (master >= 0) close(master);
  if (line == nullptr) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (setup.afterLaunch) setup.afterLaunch();
  }
  if (setup.log != nullptr) setup.log->LaunchEnded(request.program, status);
  return status;
}

ProcessLauncher MakeProcessLauncher(LauncherSetup setup) {
  return [setup = std::move(setup)](const LaunchRequest& request) {
    return LaunchProcess(request, setup);
  };
}

}  // namespace brenvix
