#pragma once
// The real brenvix binary measured from outside, for the benchmarks that run it: the demo node
// laid out for it, the process started in it, the caller's end of its line (a loopback listen line
// or a socket pair as descriptor 3), what the caller received and the waits for it, the end of
// the process, and what /proc says about it meanwhile. Header only: each benchmark is one file.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/brenvix_binary.h"
#include "tests/support/loopback_port.h"

namespace brenvix::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::BrenvixBinary;
using testing::LayOutDemoNodeOnCom1;

// Starts words[0] with words as its argument vector, working in directory. Its standard input and
// output are /dev/null; its standard error is errFd (/dev/null when -1); fd3, when given, becomes
// its descriptor 3. The process id, or -1.
inline pid_t Spawn(std::vector<std::string> words, const fs::path& directory, int errFd = -1,
                   int fd3 = -1) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string dir = directory.string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    int null = open("/dev/null", O_RDWR);
    int line = fd3 >= 0 ? fcntl(fd3, F_DUPFD, 10) : -1;  // out of the way of 0-3
    dup2(null, 0);
    dup2(null, 1);
    dup2(errFd >= 0 ? errFd : null, 2);
    if (line >= 0) {
      dup2(line, 3);
      close(line);
    }
    if (null > 3) close(null);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A door process and its caller.
struct Door {
  pid_t pid = -1;
  int caller = -1;  // the caller's end of the line
  int err = -1;     // the door's standard error, where it is kept
  fs::path node;    // removed at the end, where set
  std::string received;
  Clock::time_point connectedAt;

  Door() = default;
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  ~Door();
};

// Ends the door at once (SIGKILL) and removes its node.
inline void Kill(Door& d) {
  if (d.caller >= 0) close(d.caller);
  d.caller = -1;
  if (d.pid > 0) {
    kill(d.pid, SIGKILL);
    waitpid(d.pid, nullptr, 0);
  }
  d.pid = -1;
  if (d.err >= 0) close(d.err);
  d.err = -1;
  std::error_code ignored;
  if (!d.node.empty()) fs::remove_all(d.node, ignored);
  d.node.clear();
}

inline Door::~Door() { Kill(*this); }

// The caller hangs up and the door is given 10 s to end its visit by itself (then SIGKILL).
inline void HangUpAndWait(Door& d) {
  if (d.caller >= 0) close(d.caller);
  d.caller = -1;
  if (d.pid > 0) {
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(d.pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(d.pid, SIGKILL);
        waitpid(d.pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  d.pid = -1;
  Kill(d);
}

// The binary on a fresh demo node with COM1 on a loopback listen line ("listen:127.0.0.1:PORT"
// and lineOptions), its caller connected once it says it waits (TCP_NODELAY, as a terminal sends).
inline bool StartOnListenLine(Door& d, const fs::path& binary, const std::string& lineOptions) {
  d.node = LayOutDemoNodeOnCom1();
  const uint16_t port = testing::FreeLoopbackPort();
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  d.pid =
      Spawn({binary.string(), "--com1", "listen:127.0.0.1:" + std::to_string(port) + lineOptions,
             "--console", "none", "--log", (d.node / "visit.log").string()},
            d.node, err[1]);
  close(err[1]);
  d.err = err[0];
  std::string text;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (text.find("waiting for a caller") == std::string::npos && Clock::now() < deadline) {
    char buffer[512];
    ssize_t n = read(d.err, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  d.caller = testing::ConnectLoopback(port);
  if (d.caller < 0) return false;
  int yes = 1;
  setsockopt(d.caller, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  d.connectedAt = Clock::now();
  return true;
}

// words started in directory with the caller on a socket pair, the door's end as descriptor 3.
inline bool StartOnSocketPair(Door& d, const std::vector<std::string>& words,
                              const fs::path& directory) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  d.pid = Spawn(words, directory, -1, pair[1]);
  close(pair[1]);
  d.caller = pair[0];
  return d.pid > 0;
}

// Reads what has come within ms; false once the line has ended.
inline bool ReadSome(Door& d, int ms) {
  pollfd in{d.caller, POLLIN, 0};
  if (poll(&in, 1, ms) <= 0) return true;
  char buffer[16384];
  ssize_t n = read(d.caller, buffer, sizeof buffer);
  if (n <= 0) return false;
  d.received.append(buffer, static_cast<size_t>(n));
  return true;
}

// Reads until text has arrived after position from; the position just after it, or npos.
inline size_t WaitFor(Door& d, const std::string& text, size_t from, int seconds = 10) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    size_t at = d.received.find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (!ReadSome(d, 20)) break;
  }
  return std::string::npos;
}

inline void Send(Door& d, const std::string& bytes) {
  [[maybe_unused]] ssize_t n = send(d.caller, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A key for a wait that may have flushed it: sent again until the next screen's text comes.
inline bool PressUntil(Door& d, const std::string& key, const std::string& text, size_t& from) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    Send(d, key);
    size_t at = WaitFor(d, text, from, 2);
    if (at != std::string::npos) {
      from = at;
      return true;
    }
  }
  return false;
}

// From the start of the marquee past the dedication to the main menu's prompt; from ends after it.
inline bool ReachMainMenu(Door& d, size_t& from) {
  from = WaitFor(d, "\x1b[7;20f", 0);
  return from != std::string::npos && PressUntil(d, "\x1b", "Please Press Any Key", from) &&
         PressUntil(d, "\x1b", " Press Q to Quit  ", from);
}

// Nanoseconds on the processor and context switches (voluntary and not) of every thread so far.
struct Usage {
  uint64_t cpuNs = 0;
  uint64_t switches = 0;
};

inline Usage UsageOf(pid_t pid) {
  Usage u;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream sched(task.path() / "schedstat");
    uint64_t ns = 0;
    sched >> ns;
    u.cpuNs += ns;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        u.switches += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  return u;
}

// Clock ticks of user and system time the process has used, from /proc/PID/stat.
inline long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

}  // namespace brenvix::bench
