#include "door/launcher.h"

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
#include <optional>
#include <string>
#include <vector>

#include "door/reaper.h"
#include "line/line_backend.h"
#include "node/demo_node.h"
#include "node/event_log.h"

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
  pid_t parent;  // the reaper
  pid_t group;   // the door's process group, which a local program shares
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
  // The program goes down with its reaper, however that ends; it may already have.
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
  } else {
    // The reaper's group is no terminal's: a local program belongs with the door, in front.
    setpgid(0, plan.group);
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

// The reaper's next word, or false once it has gone without one.
bool ReadNews(int news, ReaperNews& said) {
  ssize_t n;
  do {
    n = read(news, &said, sizeof said);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof said);
}

// Waits for the reaper's word that the program has ended, with all it started; after hungUp is
// signalled the program is asked, then told, then made to end. Nothing when the reaper went
// without a word (killed itself): its death has killed the program.
std::optional<int> WaitForChild(pid_t pid, int news, int hungUp, int stopFd,
                                std::chrono::milliseconds grace) {
  bool hangUpSeen = false;
  int stage = 0;  // signals sent so far after the hang-up
  Clock::time_point next{};
  while (true) {
    // Once heard, the two stay readable: they are left out from then on.
    pollfd fds[] = {{news, POLLIN, 0},
                    {hangUpSeen ? -1 : hungUp, POLLIN, 0},
                    {hangUpSeen ? -1 : stopFd, POLLIN, 0}};
    int timeout = -1;
    if (hangUpSeen && stage < 3) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(left);
    }
    poll(fds, 3, timeout);
    if (fds[0].revents != 0) {
      ReaperNews said{};
      if (!ReadNews(news, said) || said.word != ReaperWord::kEnded) return std::nullopt;
      return StatusOf(said.value);
    }
    if (!hangUpSeen && ((fds[1].revents | fds[2].revents) & POLLIN)) {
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

// Writes n as decimal digits into text (room for any pid); safe between fork and exec.
void FormatNumber(long n, char (&text)[24]) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && count < 23);
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
}

// What the reaper's side of the fork needs: it forks the program, then becomes brenvix-reaper.
struct ReaperPlan {
  const char* path;
  int doorEnd;    // the read end of the door's pipe
  int doorKeeps;  // its write end, which only the door may hold
  int news;       // the write end of the reaper's word to the door
  ChildPlan child;
};

[[noreturn]] void RunReaper(ReaperPlan plan) {
  close(plan.doorKeeps);
  // A group of its own, so that a kill of the door's group leaves it to sweep up after.
  setpgid(0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  plan.child.parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) RunChild(plan.child);
  close(plan.child.report);  // the program's alone: its end says whether its exec worked
  if (pid < 0) _exit(127);
  const ReaperNews started{ReaperWord::kStarted, pid};
  [[maybe_unused]] ssize_t n = write(plan.news, &started, sizeof started);
  // Into the places the reaper expects: first out of the way of all three, then there (the
  // copies below 5 that this leaves are overwritten or closed on the way).
  const int door = fcntl(plan.doorEnd, F_DUPFD, kReaperNewsFd + 1);
  const int news = fcntl(plan.news, F_DUPFD, kReaperNewsFd + 1);
  const int null = fcntl(open("/dev/null", O_RDWR), F_DUPFD, kReaperNewsFd + 1);
  if (door >= 0 && news >= 0 && null >= 0 && dup2(door, kReaperDoorFd) >= 0 &&
      dup2(news, kReaperNewsFd) >= 0) {
    for (int stream = 0; stream <= 2; ++stream) dup2(null, stream);
    CloseDescriptorsFrom(kReaperNewsFd + 1, -1);
    char number[24];
    FormatNumber(pid, number);
    char* const argv[] = {const_cast<char*>(plan.path), number, nullptr};
    execv(plan.path, argv);
  }
  // Without its reaper the program may not run: the door hears the reaper end without a word.
  kill(pid, SIGKILL);
  _exit(127);
}

// The door's side of the fork: hears whether exec worked, hands the line over while the
// program runs and takes it back after. The program's exit status, or -1.
int AwaitLaunched(int report, int news, LineBackend* line, int master, int hungUp,
                  const LauncherSetup& setup) {
  ReaperNews said{};
  if (!ReadNews(news, said) || said.word != ReaperWord::kStarted) return -1;
  const pid_t pid = said.value;
  int error = 0;
  ssize_t n;
  do {
    n = read(report, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    ReadNews(news, said);  // exec failed: it has already ended, and the reaper says so
    return -1;
  }
  if (line != nullptr) {
    if (setup.programBegins) setup.programBegins(master);  // before its first byte
    line->HandOver(master, [hungUp] {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t w = write(hungUp, &one, sizeof one);
    });
  }
  // Nothing the program started outlives it: the reaper's word comes when all has ended.
  const std::optional<int> status =
      WaitForChild(pid, news, hungUp, setup.stopFd, setup.hangUpGrace);
  if (!status && setup.log != nullptr) {
    setup.log->Note("launch: brenvix-reaper was killed, and the program with it");
  }
  if (line != nullptr) {
    line->TakeBack();  // what the program wrote last has gone out by now
    if (setup.programEnds) setup.programEnds();
  }
  return status.value_or(128 + SIGKILL);
}

// The descriptors of one launch, closed together when it ends.
struct LaunchFds {
  int master = -1, slave = -1;
  int report[2] = {-1, -1};  // the program's exec error, if any
  int door[2] = {-1, -1};    // the door's pipe to the reaper
  int news[2] = {-1, -1};    // the reaper's word
  int hungUp = -1;
  bool Open(bool withPty) {
    if (withPty && !OpenTransparentPty(master, slave)) return false;
    hungUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return pipe2(report, O_CLOEXEC) == 0 && pipe2(door, O_CLOEXEC) == 0 &&
           pipe2(news, O_CLOEXEC) == 0 && hungUp >= 0;
  }
  // The ends the other side holds after the fork.
  void CloseChildEnds() {
    for (int* fd : {&slave, &report[1], &door[0], &news[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  ~LaunchFds() {
    CloseChildEnds();
    for (int fd : {master, report[0], door[1], news[0], hungUp}) {
      if (fd >= 0) close(fd);
    }
  }
};

// Forks the reaper, which forks the program; waits for both. The program's status, or -1.
int ForkAndWait(const ChildPlan& child, const std::string& reaper, LineBackend* line,
                const LauncherSetup& setup) {
  LaunchFds fds;
  if (!fds.Open(line != nullptr)) return -1;
  ChildPlan plan = child;
  plan.line = fds.slave;
  plan.report = fds.report[1];
  const pid_t pid = fork();
  if (pid == 0) RunReaper({reaper.c_str(), fds.door[0], fds.door[1], fds.news[1], plan});
  fds.CloseChildEnds();
  if (pid < 0) return -1;
  const int status = AwaitLaunched(fds.report[0], fds.news[0], line, fds.master, fds.hungUp, setup);
  close(fds.door[1]);  // the reaper has ended by now, or ends at this
  fds.door[1] = -1;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

int LaunchProcess(const LaunchRequest& request, const LauncherSetup& setup) {
  if (setup.log != nullptr) setup.log->Launch(request.program, request.arguments);
  LineBackend* line = setup.line ? setup.line() : nullptr;

  // Everything the children need is made before fork.
  const std::string reaper = HelperProgram("brenvix-reaper").string();
  if (access(reaper.c_str(), X_OK) != 0) {
    if (setup.log != nullptr)
      setup.log->Note("launch: cannot run " + reaper + ": " + strerror(errno));
    return -1;
  }
  std::string path = request.program.string();
  std::string directory = request.directory.string();
  std::string inputFile = request.inputFile.string();
  std::string outputFile = request.outputFile.string();
  std::vector<std::string> words{path};
  words.insert(words.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // A local program shares our terminal and its Ctrl-C; as system() does, we let it have them.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  if (line == nullptr) {
    if (setup.beforeLaunch) setup.beforeLaunch();
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
  }
  const ChildPlan child{path.c_str(),
                        argv.data(),
                        directory.c_str(),
                        inputFile.c_str(),
                        outputFile.c_str(),
                        request.appendOutput,
                        -1,
                        -1,
                        0,
                        getpgrp()};
  const int status = ForkAndWait(child, reaper, line, setup);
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
