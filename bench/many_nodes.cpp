// Many doors at once, as a multi-line BBS runs them: N brenvix processes, each in its own node
// with a raw listening line and a caller connected and sitting at the main menu. Measured over a
// few seconds of waiting: the CPU time of all of them together (as a share of one core, from every
// thread's schedstat, in nanoseconds), their wake-ups (context switches), each one's resident
// memory, the PSS of all of them, and the keystroke-to-echo time of one node while the others wait.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/door_under_test.h"
#include "tests/support/loopback_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kMainPrompt = " Press Q to Quit  ";

using brenvix::testing::BrenvixBinary;

// Parent directories are made first, so a nested path such as bbs/door.sys works in a new node.
// The unnamed stream closes at the end of its statement, so the bytes are written before the door
// is spawned, and binary mode keeps each CR LF as given.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void WriteNode(const fs::path& node) {
  WriteFile(node / "brenvix.cfg", "bbs\r\ndoor.sys\r\nBench Node\r\nx\r\ny\r\n");
  WriteFile(node / "bbsnum.cfg", "3\r\n6\r\n");
  WriteFile(node / "screen1.ans", "\x1b[2J\x1b[1;1HMAIN MENU\r\n1) Games\r\n");
  for (int n = 1; n <= 4; ++n) WriteFile(node / ("scr" + std::to_string(n) + ".ans"), "CAT\r\n");
  std::string doorSys;
  for (int line = 1; line <= 19; ++line) {
    doorSys += line == 1 ? "COM1:" : line == 2 ? "38400" : line == 19 ? "600" : "line";
    doorSys += "\r\n";
  }
  WriteFile(node / "bbs" / "door.sys", doorSys);
}

// The door runs as a child of the benchmark, so the returned pid must be reaped with waitpid.
pid_t StartDoor(const fs::path& node, uint16_t port) {
  return brenvix::bench::Spawn(
      {BrenvixBinary().string(), "--com1", "listen:127.0.0.1:" + std::to_string(port) + ",raw",
       "--console", "none"},
      node);
}

// A spawned door needs some time before it listens, so a refused connection is tried again every
// 10 ms until the deadline. The caller owns the returned descriptor; -1 means that time ran out.
int ConnectWhenListening(uint16_t port, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    int fd = brenvix::testing::ConnectLoopback(port);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The descriptor is not closed by a destructor, so the benchmark closes it, and that close is the
// hang-up. The zero lastKey lies far in the past, which lets the first key go out without the 300
// ms wait.
struct Caller {
  int fd = -1;
  std::string received;
  bool atMenu = false;
  Clock::time_point lastKey{};
};

// Reads what every caller is sent and presses a key now and then until each sees the main menu
// (keys are flushed as each waiting screen starts, so one may need several).
bool BringToMainMenu(std::vector<Caller>& callers, Clock::time_point deadline) {
  for (;;) {
    bool all = true;
    std::vector<pollfd> fds;
    // The poll list is rebuilt in the order of callers, so fds[i] belongs to callers[i] below.
    for (Caller& c : callers) {
      all &= c.atMenu;
      fds.push_back({c.fd, POLLIN, 0});
    }
    if (all) return true;
    if (Clock::now() > deadline) return false;
    // The 50 ms limit keeps the key presses going even when no door sends anything.
    poll(fds.data(), fds.size(), 50);
    for (std::size_t i = 0; i < callers.size(); ++i) {
      Caller& c = callers[i];
      char buffer[4096];
      if (fds[i].revents & POLLIN) {
        ssize_t got = read(c.fd, buffer, sizeof buffer);
        if (got > 0) c.received.append(buffer, static_cast<std::size_t>(got));
      }
      // The search covers everything received so far, so a prompt split over two reads is still
      // found. Once atMenu is set the caller gets no more keys, but its output is still drained.
      if (!c.atMenu && c.received.find(kMainPrompt) != std::string::npos) c.atMenu = true;
      if (!c.atMenu && Clock::now() - c.lastKey > std::chrono::milliseconds(300)) {
        if (write(c.fd, " ", 1) == 1) c.lastKey = Clock::now();
      }
    }
  }
}

using brenvix::bench::CpuTicks;
using brenvix::bench::Usage;
using brenvix::bench::UsageOf;

// The colon in the prefix keeps out keys such as Pss_Anon. The kernel reports kB, so 2048 gives
// 2.0; an unreadable file gives 0.
double PssMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

// Milliseconds from "1" sent to its echo, then a backspace and its erase text, `keys` times.
std::vector<double> EchoTimes(Caller& c, int keys) {
  std::vector<double> times;
  // Returns the offset just past the text, where the next search can start, or npos after 5
  // seconds or a closed line.
  auto waitFor = [&](const std::string& text, std::size_t from) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      std::size_t at = c.received.find(text, from);
      if (at != std::string::npos) return at + text.size();
      pollfd in{c.fd, POLLIN, 0};
      if (poll(&in, 1, 50) > 0) {
        char buffer[4096];
        ssize_t got = read(c.fd, buffer, sizeof buffer);
        if (got <= 0) break;
        c.received.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return std::string::npos;
  };
  for (int i = 0; i < keys; ++i) {
    // Taken before the key is sent, so a "1" already on the screen cannot pass for the echo.
    const std::size_t from = c.received.size();
    const auto sent = Clock::now();
    if (write(c.fd, "1", 1) != 1) break;
    const std::size_t at = waitFor("1", from);
    if (at == std::string::npos) break;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    // Erasing the digit empties the input again before the next round. This happens after the time
    // is stored, so it is not part of the echo time.
    if (write(c.fd, "\b", 1) != 1 || waitFor("\b \b", at) == std::string::npos) break;
  }
  return times;
}

// Resident memory counts shared pages in full for each process, so the sum over the doors exceeds
// what they really occupy; PSS divides those pages among their users.
double ResidentMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_ManyNodesWaitingAtTheMenu(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::random_device random;
  const fs::path root = fs::temp_directory_path() / ("brenvix-nodes-" + std::to_string(random()));
  std::vector<pid_t> doors;
  std::vector<Caller> callers(count);
  for (int n = 0; n < count; ++n) {
    const fs::path node = root / ("node" + std::to_string(n));
    WriteNode(node);
    const uint16_t port = brenvix::testing::FreeLoopbackPort();
    doors.push_back(StartDoor(node, port));
    callers[n].fd = ConnectWhenListening(port, Clock::now() + std::chrono::seconds(10));
    if (callers[n].fd < 0) {
      // SkipWithError does not leave the function. The break ends the setup, and the cleanup at
      // the bottom still runs for the doors already started.
      state.SkipWithError("a door never listened");
      break;
    }
  }
  if (!state.error_occurred() &&
      !BringToMainMenu(callers, Clock::now() + std::chrono::seconds(60))) {
    state.SkipWithError("not every caller reached the main menu");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the last echoes settle

  const double window = 3.0;
  double cpuShare = 0, rssMax = 0, rssSum = 0, pssSum = 0, wakeups = 0, ticksShare = 0;
  std::vector<double> echo;
  for (auto _ : state) {
    if (state.error_occurred()) break;
    Usage before, after;
    long long ticksBefore = 0, ticksAfter = 0;
    for (pid_t pid : doors) {
      const Usage u = UsageOf(pid);
      before.cpuNs += u.cpuNs;
      before.switches += u.switches;
      ticksBefore += CpuTicks(pid);
    }
    const auto start = Clock::now();
    // Nobody types during the window, so the differences show only what waiting costs.
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (pid_t pid : doors) {
      const Usage u = UsageOf(pid);
      after.cpuNs += u.cpuNs;
      after.switches += u.switches;
      ticksAfter += CpuTicks(pid);
    }
    // Memory is read after the second usage snapshot, which keeps these /proc reads out of the
    // measured window.
    for (pid_t pid : doors) {
      const double rss = ResidentMegabytes(pid);
      rssMax = std::max(rssMax, rss);
      rssSum += rss;
      pssSum += PssMegabytes(pid);
    }
    // For example, 30,000,000 ns over 3 seconds is 0.03 / 3 = 0.01, shown as 1 percent of one
    // core.
    cpuShare = static_cast<double>(after.cpuNs - before.cpuNs) / 1e9 / elapsed;
    ticksShare = static_cast<double>(ticksAfter - ticksBefore) / sysconf(_SC_CLK_TCK) / elapsed;
    wakeups = static_cast<double>(after.switches - before.switches) / elapsed;
    state.SetIterationTime(elapsed);
    // The echo test comes last because its keys wake the first door and would otherwise count as
    // waiting.
    if (!callers.empty()) echo = EchoTimes(callers[0], 500);
  }
  std::sort(echo.begin(), echo.end());
  state.counters["nodes"] = count;
  state.counters["cpu_percent_of_one_core"] = cpuShare * 100;
  state.counters["cpu_percent_from_ticks"] = ticksShare * 100;
  state.counters["wakeups_per_s_all"] = wakeups;
  state.counters["pss_all_MB"] = pssSum;
  if (!echo.empty()) {
    state.counters["echo_p50_ms"] = echo[echo.size() / 2];
    // With 500 samples the index is 495; the integer division stays below the size for any
    // non-empty list.
    state.counters["echo_p99_ms"] = echo[echo.size() * 99 / 100];
  }
  state.counters["rss_max_MB"] = rssMax;
  state.counters["rss_mean_MB"] = count > 0 ? rssSum / count : 0;

  // Every caller hangs up: each visit ends as a carrier loss, and the processes exit.
  for (Caller& c : callers) {
    if (c.fd >= 0) close(c.fd);
  }
  // One deadline covers all the doors together, so a stuck one uses up the time of those after it.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (pid_t pid : doors) {
    // Zero means still running. A door past the deadline is killed and then reaped with a blocking
    // wait, so none is working in its node when the tree is removed.
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
// One iteration is required because the memory sums grow inside the loop without a reset. Manual
// time reports the window alone, without the start-up and the echo test.
BENCHMARK(BM_ManyNodesWaitingAtTheMenu)
    ->Arg(65)
    ->Arg(257)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
