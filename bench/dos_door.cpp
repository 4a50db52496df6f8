// A DOS door under brenvix dosdoor, measured from outside on a real pty (forkpty, as the
// launcher gives a program its line): the demo's UARTECHO.COM in a node of its own.
//   - exec of `brenvix dosdoor` to the door's first byte (median and minimum of 7 starts)
//   - echo latency of one key, 200 keys one after the other (median, p99, maximum)
//   - CPU (/proc/PID/task/*/schedstat) of DOSBox and of dosdoor while the door waits for a key,
//     at the default cycles (3000) and at --cycles 10000, over SECONDS; DOSBox's PSS
//   - the hang-up (the pty's master closed) to DOSBox's end
// Usage: bench_dos_door [SECONDS]   (brenvix and demo/doors/ beside this program)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/dos_drive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path gDir;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A node with the DOS door and a door.sys, in a fresh temporary directory.
fs::path MakeNode() {
  std::string pattern = (fs::temp_directory_path() / "brenvix-dosbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::exit(1);
  const fs::path node = pattern;
  fs::copy_file(gDir / "demo" / "doors" / "UARTECHO.COM", node / "UARTECHO.COM");
  std::ofstream(node / "door.sys", std::ios::binary)
      << "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nBench Caller\r\nHere\r\n";
  return node;
}

struct Run {
  pid_t pid = -1;
  int master = -1;
  std::string received;
  Clock::time_point started;
};

Run Start(const fs::path& node, const std::vector<std::string>& options) {
  std::vector<std::string> words = {(gDir / "brenvix").string(), "dosdoor"};
  words.insert(words.end(), options.begin(), options.end());
  words.insert(words.end(), {"--", "UARTECHO.COM", "38400"});
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Run run;
  run.started = Clock::now();
  run.pid = forkpty(&run.master, nullptr, nullptr, nullptr);
  if (run.pid == 0) {
    if (chdir(node.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return run;
}

// Reads until `text` has come (true) or 10 s pass or the line ends (false).
bool Await(Run& run, const std::string& text, std::size_t from = 0) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (run.received.find(text, from) == std::string::npos) {
    pollfd in{run.master, POLLIN, 0};
    if (Clock::now() > deadline || poll(&in, 1, 100) < 0) return false;
    if (!(in.revents & (POLLIN | POLLHUP))) continue;
    char buffer[4096];
    ssize_t n = read(run.master, buffer, sizeof buffer);
    if (n <= 0) return false;
    run.received.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

int Finish(Run& run) {
  close(run.master);
  int status = 0;
  waitpid(run.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t ChildOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// Nanoseconds on a CPU, every thread of pid together.
long long CpuNs(pid_t pid) {
  long long total = 0;
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    long long ns = 0;
    stat >> ns;
    total += ns;
  }
  return total;
}

double PssMiB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4) / 1024.0;
  }
  return 0;
}

const std::string kPrompt = "q to leave.\r\n";

void FirstByte(const fs::path& node) {
  std::vector<double> ms;
  for (int i = 0; i < 7; ++i) {
    Run run = Start(node, {});
    Await(run, "U");
    ms.push_back(Ms(Clock::now() - run.started));
    Await(run, kPrompt);
    [[maybe_unused]] ssize_t n = write(run.master, "q", 1);
    Await(run, "Bye from DOS.\r\n");
    Finish(run);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("exec to the door's first byte: median %.0f ms, minimum %.0f ms (7 starts)\n",
              ms[ms.size() / 2], ms.front());
}

void EchoAndWaiting(const fs::path& node, int seconds, const std::vector<std::string>& options,
                    const char* label) {
  Run run = Start(node, options);
  if (!Await(run, kPrompt)) {
    std::printf("%s: no prompt\n", label);
    return;
  }
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    const std::size_t from = run.received.size();
    const auto sent = Clock::now();
    [[maybe_unused]] ssize_t n = write(run.master, "x", 1);
    if (!Await(run, "x", from)) break;
    ms.push_back(Ms(Clock::now() - sent));
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    std::printf("%s: echo median %.2f ms, p99 %.2f ms, max %.2f ms (%zu keys)\n", label,
                ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), ms.size());
  }
  const pid_t dosbox = ChildOf(run.pid);
  const long long dosboxBefore = CpuNs(dosbox), doorBefore = CpuNs(run.pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the door waits for a key
  const double wall = Ms(Clock::now() - t0) * 1e6;
  std::printf("%s: waiting, DOSBox %.1f%% of a core, dosdoor %.3f%%, DOSBox PSS %.1f MiB\n", label,
              100.0 * static_cast<double>(CpuNs(dosbox) - dosboxBefore) / wall,
              100.0 * static_cast<double>(CpuNs(run.pid) - doorBefore) / wall, PssMiB(dosbox));
  // The caller hangs up: how long DOSBox outlives the line.
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, dosbox, 0));
  const auto hungUp = Clock::now();
  close(run.master);
  pollfd ended{watch, POLLIN, 0};
  poll(&ended, 1, 5000);
  std::printf("%s: hang-up to DOSBox's end %.1f ms\n", label, Ms(Clock::now() - hungUp));
  close(watch);
  int status = 0;
  waitpid(run.pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  gDir = fs::canonical("/proc/self/exe").parent_path();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (!brenvix::FindDosBox() || !fs::exists(gDir / "demo" / "doors" / "UARTECHO.COM")) {
    std::printf("skipped: needs DOSBox on the PATH and the nasm-built demo/doors/UARTECHO.COM\n");
    return 0;
  }
  const fs::path node = MakeNode();
  FirstByte(node);
  EchoAndWaiting(node, seconds, {}, "cycles 3000 (default)");
  EchoAndWaiting(node, seconds, {"--cycles", "10000"}, "cycles 10000");
  std::error_code ignored;
  fs::remove_all(node, ignored);
  return 0;
}
