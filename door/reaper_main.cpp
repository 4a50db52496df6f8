// brenvix-reaper PID: ends the program PID (its child) and everything it started, when the
// program ends or when the door dies. A program of its own, with nothing but the C library, so
// that it stays small beside a waiting door; the door starts it for every launch.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "door/reaper.h"

namespace {

using brenvix::ReaperNews;
using brenvix::ReaperWord;

// The parent pid in /proc/PID/stat, read after the name's last ')' (the name may hold anything).
long ParentOf(const char* pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* after = std::strrchr(text, ')');
  char state = 0;
  long parent = -1;
  if (after == nullptr || std::sscanf(after + 1, " %c %ld", &state, &parent) != 2) return -1;
  return parent;
}

// SIGKILL to every child we have now: the program's tree comes to us as its parents die.
void KillChildren() {
  const long self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0' && ParentOf(entry->d_name) == self) {
      kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  closedir(proc);
}

// Ends the program's whole tree. Every orphan in it is reparented to us before its parent can be
// reaped, so once no child is left nothing of the tree is.
void Sweep(pid_t program) {
  kill(-program, SIGKILL);  // its process group, when it leads one (on a pty it does)
  for (;;) {
    KillChildren();
    if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

void Tell(ReaperWord word, int value) {
  const ReaperNews news{word, value};
  ssize_t n;
  do {
    n = write(brenvix::kReaperNewsFd, &news, sizeof news);
  } while (n < 0 && errno == EINTR);
}

// Reaps what has ended without waiting; true once the program is among it.
bool ProgramEnded(pid_t program, int& status) {
  for (;;) {
    int got = 0;
    const pid_t pid = waitpid(-1, &got, WNOHANG);
    if (pid <= 0) return false;
    if (pid == program) {
      status = got;
      return true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long program = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (program <= 0 || *end != '\0') {
    std::fputs("usage: brenvix-reaper PID (started by brenvix for each launch)\n", stderr);
    return 2;
  }
  // Only the door's end or the program's end stops it: not the signals that end a visit.
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) std::signal(signal, SIG_IGN);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, nullptr);
  const int children = signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);

  const pid_t pid = static_cast<pid_t>(program);
  for (;;) {
    int status = 0;
    if (ProgramEnded(pid, status)) {
      Sweep(pid);
      Tell(ReaperWord::kEnded, status);
      return 0;
    }
    pollfd fds[2] = {{brenvix::kReaperDoorFd, POLLIN, 0}, {children, POLLIN, 0}};
    if (poll(fds, children >= 0 ? 2 : 1, children >= 0 ? -1 : 100) < 0 && errno != EINTR) {
      Sweep(pid);
      return 1;
    }
    if (fds[0].revents != 0) {
      char byte;
      if (read(brenvix::kReaperDoorFd, &byte, 1) <= 0) {
        Sweep(pid);  // the door has gone: so does all it started
        return 0;
      }
    }
    if (children >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info;
      while (read(children, &info, sizeof info) > 0) {
      }
    }
  }
}
