// How lean one door process is, side by side with two anchors: a program that writes one byte to
// the socket it is given as fd 3 (bench_anchor_one_byte), and a door that writes a byte and then
// blocks in poll() (bench_anchor_poll_door). All from outside, in one run:
//   - exec to the first byte on a raw socket given as fd 3 (median of 21 starts)
//   - shared libraries mapped, anonymous memory and PSS of a node waiting at the main menu
//   - wake-ups per second (context switches of every thread, /proc/PID/task/*/status) and CPU
//     (/proc/PID/task/*/schedstat, nanoseconds) of that waiting node
//   - wake-ups and CPU while the caller holds the marquee back with XOFF
//   - the marquee's rate at baud=9600, 38400 and 115200, over laps 1-50 and laps 101-110, and
//     its wake-ups per second at 115200
// Usage: bench_lean_door [SECONDS]   (the binaries beside this program)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/demo_node.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path gDir;

struct Proc {
  pid_t pid = -1;
  int caller = -1;  // our end of the socket the child has as fd 3
  fs::path node;
  std::string received;
};

// Starts argv with one end of a socket pair as fd 3, in `directory`; t0 is taken before fork.
Proc Spawn(std::vector<std::string> words, const fs::path& directory) {
  Proc p;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return p;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  p.pid = fork();
  if (p.pid == 0) {
    close(pair[0]);
    int line = fcntl(pair[1], F_DUPFD, 10);  // out of the way of the standard streams and 3
    close(pair[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    dup2(line, 3);
    close(line);
    if (chdir(directory.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pair[1]);
  p.caller = pair[0];
  return p;
}

bool ReadSome(Proc& p, int ms) {
  pollfd in{p.caller, POLLIN, 0};
  if (poll(&in, 1, ms) <= 0) return true;
  char buffer[16384];
  ssize_t n = read(p.caller, buffer, sizeof buffer);
  if (n <= 0) return false;
  p.received.append(buffer, static_cast<size_t>(n));
  return true;
}

size_t WaitFor(Proc& p, const std::string& text, size_t from, int seconds = 10) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    size_t at = p.received.find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (!ReadSome(p, 20)) break;
  }
  return std::string::npos;
}

void Send(Proc& p, const std::string& bytes) {
  [[maybe_unused]] ssize_t n = send(p.caller, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void End(Proc& p) {
  if (p.caller >= 0) close(p.caller);
  if (p.pid > 0) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, nullptr, 0);
  }
  if (!p.node.empty()) {
    std::error_code ignored;
    fs::remove_all(p.node, ignored);
  }
}

fs::path DemoNode() {
  fs::path node = brenvix::LayOutDemoNode();
  fs::copy_file(node / "bbs" / "door-com1.sys", node / "bbs" / "door.sys",
                fs::copy_options::overwrite_existing);
  return node;
}

Proc StartDoor(const std::string& lineOptions) {
  fs::path node = DemoNode();
  Proc p = Spawn({(gDir / "brenvix").string(), "--com1", "fd:3" + lineOptions, "--console", "none"},
                 node);
  p.node = node;
  return p;
}

bool PressUntil(Proc& p, const std::string& key, const std::string& text, size_t& from) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    Send(p, key);
    size_t at = WaitFor(p, text, from, 2);
    if (at != std::string::npos) {
      from = at;
      return true;
    }
  }
  return false;
}

bool ReachMainMenu(Proc& p) {
  size_t from = WaitFor(p, "\x1b[7;20f", 0);
  return from != std::string::npos && PressUntil(p, "\x1b", "Please Press Any Key", from) &&
         PressUntil(p, "\x1b", " Press Q to Quit  ", from);
}

struct Usage {
  uint64_t cpuNs = 0;
  uint64_t switches = 0;
};

// Every thread's run time and context switches (voluntary and not) so far.
Usage UsageOf(pid_t pid) {
  Usage u;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream sched(task.path() / "schedstat");
    uint64_t ns = 0;
    sched >> ns;
    u.cpuNs += ns;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        u.switches += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  return u;
}

struct Memory {
  int libraries = 0;
  double anonymousMiB = 0, pssMiB = 0;
};

Memory MemoryOf(pid_t pid) {
  Memory m;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  std::string line;
  while (std::getline(maps, line)) {
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) libraries.insert(path);
  }
  m.libraries = static_cast<int>(libraries.size());
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    double kb = 0;
    fields >> key >> kb;
    if (key == "Anonymous:") m.anonymousMiB = kb / 1024;
    if (key == "Pss:") m.pssMiB = kb / 1024;
  }
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// exec to the first byte on fd 3, in milliseconds.
double FirstByteMs(const std::vector<std::string>& words, const fs::path& node) {
  const auto t0 = Clock::now();
  Proc p = Spawn(words, node);
  char byte;
  const bool got = read(p.caller, &byte, 1) == 1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  End(p);
  return got ? ms : -1;
}

void StartUp() {
  fs::path node = DemoNode();
  std::vector<double> door, anchor;
  for (int i = 0; i < 21; ++i) {
    door.push_back(FirstByteMs(
        {(gDir / "brenvix").string(), "--com1", "fd:3,raw", "--console", "none"}, node));
    anchor.push_back(FirstByteMs({(gDir / "bench_anchor_one_byte").string()}, node));
  }
  std::printf(
      "exec to the first byte (fd:3,raw): brenvix median %.2f ms (min %.2f), anchor "
      "median %.2f ms (min %.2f); goal < 3 ms\n",
      Median(door), *std::min_element(door.begin(), door.end()), Median(anchor),
      *std::min_element(anchor.begin(), anchor.end()));
  std::error_code ignored;
  fs::remove_all(node, ignored);
}

void Report(const char* who, pid_t pid, int seconds) {
  const Memory m = MemoryOf(pid);
  const Usage before = UsageOf(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Usage after = UsageOf(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf(
      "%-22s libraries %2d, anonymous %.2f MiB, PSS %.2f MiB, wake-ups %.2f/s, CPU %.4f%% "
      "of a core\n",
      who, m.libraries, m.anonymousMiB, m.pssMiB,
      static_cast<double>(after.switches - before.switches) / wall,
      100.0 * static_cast<double>(after.cpuNs - before.cpuNs) / 1e9 / wall);
}

void Waiting(int seconds) {
  Proc door = StartDoor(",raw");
  if (!ReachMainMenu(door)) {
    std::printf("waiting node: the main menu never came\n");
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Report("brenvix at the menu:", door.pid, seconds);
  }
  End(door);
  fs::path node = DemoNode();
  Proc anchor = Spawn({(gDir / "bench_anchor_poll_door").string()}, node);
  anchor.node = node;
  WaitFor(anchor, "x", 0);
  Report("poll() door anchor:", anchor.pid, seconds);
  End(anchor);
}

void Marquee(int baud, int lateFrom, int lateTo) {
  Proc door = StartDoor(",raw,baud=" + std::to_string(baud));
  const std::string lapStart = "\x1b[7;20f";
  // Lap n begins at its top-left cell; laps are counted as the caller receives them.
  std::vector<Clock::time_point> lapAt;
  std::vector<size_t> lapBytes;
  size_t from = 0;
  Usage u0, u1;
  Clock::time_point w0, w1;
  while (static_cast<int>(lapAt.size()) <= lateTo) {
    size_t at = WaitFor(door, lapStart, from, 30);
    if (at == std::string::npos) break;
    lapAt.push_back(Clock::now());
    lapBytes.push_back(at);
    from = at;
    if (lapAt.size() == 2) {
      u0 = UsageOf(door.pid);
      w0 = Clock::now();
    }
    if (lapAt.size() == 51) {
      u1 = UsageOf(door.pid);
      w1 = Clock::now();
    }
  }
  const double line = baud / 10.0;
  auto rate = [&](int a, int b) {
    if (static_cast<int>(lapAt.size()) <= b) return -1.0;
    return static_cast<double>(lapBytes[b] - lapBytes[a]) /
           std::chrono::duration<double>(lapAt[b] - lapAt[a]).count();
  };
  const double early = rate(1, 51), late = rate(lateFrom, lateTo);
  const double wakeups = lapAt.size() > 51 ? static_cast<double>(u1.switches - u0.switches) /
                                                 std::chrono::duration<double>(w1 - w0).count()
                                           : -1;
  std::printf(
      "marquee at baud=%d: laps 1-50 %.1f bytes/s = %.2f%%, laps %d-%d %.1f bytes/s = "
      "%.2f%% of %.0f; wake-ups %.0f/s during laps 1-50\n",
      baud, early, 100 * early / line, lateFrom, lateTo - 1, late, 100 * late / line, line,
      wakeups);
  End(door);
}

// The caller sends XOFF in the middle of the marquee and holds it: the door must rest, not spin.
void HeldByXoff(int seconds) {
  Proc door = StartDoor(",raw,baud=115200");
  if (WaitFor(door, "\x1b[7;20f", 0) == std::string::npos) {
    std::printf("XOFF hold: no marquee\n");
    End(door);
    return;
  }
  Send(door, "\x13");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (ReadSome(door, 50) && door.received.size() > 0) {
    const size_t before = door.received.size();
    ReadSome(door, 100);
    if (door.received.size() == before) break;
  }
  const size_t held = door.received.size();
  const Usage u0 = UsageOf(door.pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Usage u1 = UsageOf(door.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  ReadSome(door, 10);
  const size_t leaked = door.received.size() - held;
  Send(door, "\x11");
  const bool resumed = WaitFor(door, "\x1b[7;20f", door.received.size(), 5) != std::string::npos;
  std::printf(
      "XOFF held %.1f s at baud=115200: wake-ups %.2f/s, CPU %.4f%% of a core, %zu bytes "
      "sent meanwhile; after XON the marquee %s\n",
      wall, static_cast<double>(u1.switches - u0.switches) / wall,
      100.0 * static_cast<double>(u1.cpuNs - u0.cpuNs) / 1e9 / wall, leaked,
      resumed ? "goes on" : "did not go on");
  End(door);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  gDir = fs::read_symlink("/proc/self/exe").parent_path();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::printf("machine: %u hardware threads\n", std::thread::hardware_concurrency());
  try {
    StartUp();
    Waiting(seconds);
    HeldByXoff(seconds);
    Marquee(115200, 101, 111);
    Marquee(38400, 101, 111);
    Marquee(9600, 101, 106);
  } catch (const std::exception& e) {
    std::cerr << "bench_lean_door: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
