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

#include "bench/door_under_test.h"

namespace {

using namespace brenvix::bench;

fs::path gDir;

// The door on a fresh demo node with its caller on a socket pair as fd 3.
void StartDoor(Door& d, const std::string& lineOptions) {
  d.node = LayOutDemoNodeOnCom1();
  StartOnSocketPair(
      d, {(gDir / "brenvix").string(), "--com1", "fd:3" + lineOptions, "--console", "none"},
      d.node);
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
  Door p;
  StartOnSocketPair(p, words, node);
  char byte;
  const bool got = read(p.caller, &byte, 1) == 1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  Kill(p);
  return got ? ms : -1;
}

void StartUp() {
  fs::path node = LayOutDemoNodeOnCom1();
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
  Door door;
  StartDoor(door, ",raw");
  size_t from = 0;
  if (!ReachMainMenu(door, from)) {
    std::printf("waiting node: the main menu never came\n");
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Report("brenvix at the menu:", door.pid, seconds);
  }
  Kill(door);
  Door anchor;
  anchor.node = LayOutDemoNodeOnCom1();
  StartOnSocketPair(anchor, {(gDir / "bench_anchor_poll_door").string()}, anchor.node);
  WaitFor(anchor, "x", 0);
  Report("poll() door anchor:", anchor.pid, seconds);
  Kill(anchor);
}

void Marquee(int baud, int lateFrom, int lateTo) {
  Door door;
  StartDoor(door, ",raw,baud=" + std::to_string(baud));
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
  Kill(door);
}

// The caller sends XOFF in the middle of the marquee and holds it: the door must rest, not spin.
void HeldByXoff(int seconds) {
  Door door;
  StartDoor(door, ",raw,baud=115200");
  if (WaitFor(door, "\x1b[7;20f", 0) == std::string::npos) {
    std::printf("XOFF hold: no marquee\n");
    Kill(door);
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
  Kill(door);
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
