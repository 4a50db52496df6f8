// A node as its caller meets it, measured from outside: the brenvix binary beside this program
// runs a visit on the demo node with a raw caller on loopback.
//   - CPU of the door process while the caller sits at the main menu (goal: under 1% of a core)
//   - keystroke to echo at the main menu, p50 and p99 (goal: p99 under 2 ms)
//   - output rate of the marquee on a line of baud=9600 against its 960 bytes/s (goal: within 2%)
// Usage: bench_idle_node [BRENVIX_BINARY] [IDLE_SECONDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/door_under_test.h"

namespace {

using namespace brenvix::bench;

fs::path gBinary;

double CpuSeconds(pid_t pid) {
  return static_cast<double>(CpuTicks(pid)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[i];
}

void IdleAndEcho(int idleSeconds) {
  Door d;
  size_t from = 0;
  if (!StartOnListenLine(d, gBinary, ",raw") || !ReachMainMenu(d, from)) {
    std::cout << "idle/echo: could not reach the main menu\n";
    HangUpAndWait(d);
    return;
  }
  // Let the menu settle into its wait first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double cpu0 = CpuSeconds(d.pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  double cpu1 = CpuSeconds(d.pid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("idle at the main menu: %.3f s CPU in %.1f s = %.2f%% of a core (goal < 1%%)\n",
              cpu1 - cpu0, wall, 100.0 * (cpu1 - cpu0) / wall);

  std::vector<double> echo;
  const int kKeys = 1000;
  for (int i = 0; i < kKeys; ++i) {
    from = d.received.size();
    auto sent = Clock::now();
    Send(d, "1");
    size_t at = WaitFor(d, "1", from, 5);
    auto got = Clock::now();
    if (at == std::string::npos) break;
    echo.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
    Send(d, "\b");
    from = WaitFor(d, "\b \b", at, 5);
    if (from == std::string::npos) break;
  }
  if (echo.size() == static_cast<size_t>(kKeys)) {
    std::printf(
        "keystroke to echo at the main menu (%d keys): p50 %.3f ms, p99 %.3f ms, max %.3f ms"
        " (goal p99 < 2 ms)\n",
        kKeys, Percentile(echo, 0.5), Percentile(echo, 0.99),
        *std::max_element(echo.begin(), echo.end()));
  } else {
    std::printf("keystroke to echo: only %zu of %d echoes came\n", echo.size(), kKeys);
  }
  HangUpAndWait(d);
}

void OutputRate(int seconds) {
  Door d;
  if (!StartOnListenLine(d, gBinary, ",raw,baud=9600")) {
    std::cout << "output rate: the door did not start\n";
    HangUpAndWait(d);
    return;
  }
  // From the first lap of the marquee on, the door sends without a pause of its own.
  if (WaitFor(d, "\x1b[7;20f", 0) == std::string::npos) {
    std::cout << "output rate: no marquee\n";
    HangUpAndWait(d);
    return;
  }
  // Skip the first second, so that buffers on the way are full and steady.
  auto warm = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < warm) ReadSome(d, 10);
  size_t bytes0 = d.received.size();
  auto t0 = Clock::now();
  auto end = t0 + std::chrono::seconds(seconds);
  while (Clock::now() < end) ReadSome(d, 10);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double rate = static_cast<double>(d.received.size() - bytes0) / wall;
  std::printf(
      "marquee on baud=9600 (8N1, 960 bytes/s): %.1f bytes/s over %.1f s = %+.2f%%"
      " (goal within 2%%)\n",
      rate, wall, 100.0 * (rate - 960.0) / 960.0);
  HangUpAndWait(d);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  gBinary = argc > 1 ? fs::path(argv[1]) : BrenvixBinary();
  int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
  std::printf("machine: %u hardware threads\n", std::thread::hardware_concurrency());
  try {
    IdleAndEcho(idleSeconds);
    OutputRate(idleSeconds);
  } catch (const std::exception& e) {
    std::cerr << "bench_idle_node: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
