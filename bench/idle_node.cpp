// A node as its caller meets it, measured from outside: the brenvix binary beside this program
// runs a visit on the demo node with a raw caller on loopback.
//   - CPU of the door process while the caller sits at the main menu (goal: under 1% of a core)
//   - keystroke to echo at the main menu, p50 and p99 (goal: p99 under 2 ms)
//   - output rate of the marquee on a line of baud=9600 against its 960 bytes/s (goal: within 2%)
// Usage: bench_idle_node [BRENVIX_BINARY] [IDLE_SECONDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/demo_node.h"
#include "tests/support/loopback_port.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path gBinary;

struct Door {
  pid_t pid = -1;
  int client = -1;
  int err = -1;
  fs::path node;
  std::string received;
};

bool ReadSome(Door& d, int ms) {
  pollfd in{d.client, POLLIN, 0};
  if (poll(&in, 1, ms) <= 0) return true;
  char buffer[8192];
  ssize_t n = read(d.client, buffer, sizeof buffer);
  if (n <= 0) return false;
  d.received.append(buffer, static_cast<size_t>(n));
  return true;
}

// Reads until text has arrived after position from; the position just after it, or npos.
size_t WaitFor(Door& d, const std::string& text, size_t from, int seconds = 10) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    size_t at = d.received.find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (!ReadSome(d, 50)) break;
  }
  return std::string::npos;
}

void Send(Door& d, const std::string& bytes) {
  [[maybe_unused]] ssize_t n = send(d.client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool StartDoor(Door& d, const std::string& lineOptions) {
  d.node = brenvix::LayOutDemoNode();
  fs::copy_file(d.node / "bbs" / "door-com1.sys", d.node / "bbs" / "door.sys",
                fs::copy_options::overwrite_existing);
  uint16_t port = brenvix::testing::FreeLoopbackPort();
  std::string line = "listen:127.0.0.1:" + std::to_string(port) + lineOptions;
  std::string binary = gBinary.string(), log = (d.node / "visit.log").string();
  std::vector<std::string> words = {binary, "--com1", line, "--console", "none", "--log", log};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int errPipe[2];
  if (pipe(errPipe) != 0) return false;
  std::string dir = d.node.string();
  d.pid = fork();
  if (d.pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(errPipe[1]);
  d.err = errPipe[0];
  std::string text;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (text.find("waiting for a caller") == std::string::npos && Clock::now() < deadline) {
    char buffer[512];
    ssize_t n = read(d.err, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  d.client = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(d.client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(d.client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A key for a wait that may have flushed it: sent again until the next screen's text comes.
bool PressUntil(Door& d, const std::string& key, const std::string& text, size_t& from) {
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

bool ReachMainMenu(Door& d, size_t& from) {
  from = WaitFor(d, "\x1b[7;20f", 0);
  return from != std::string::npos && PressUntil(d, "\x1b", "Please Press Any Key", from) &&
         PressUntil(d, "\x1b", " Press Q to Quit  ", from);
}

void EndDoor(Door& d) {
  if (d.client >= 0) close(d.client);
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
  if (d.err >= 0) close(d.err);
  std::error_code ignored;
  fs::remove_all(d.node, ignored);
}

// User plus system CPU time of a process so far, from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[i];
}

void IdleAndEcho(int idleSeconds) {
  Door d;
  size_t from = 0;
  if (!StartDoor(d, ",raw") || !ReachMainMenu(d, from)) {
    std::cout << "idle/echo: could not reach the main menu\n";
    EndDoor(d);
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
  EndDoor(d);
}

void OutputRate(int seconds) {
  Door d;
  if (!StartDoor(d, ",raw,baud=9600")) {
    std::cout << "output rate: the door did not start\n";
    EndDoor(d);
    return;
  }
  // From the first lap of the marquee on, the door sends without a pause of its own.
  if (WaitFor(d, "\x1b[7;20f", 0) == std::string::npos) {
    std::cout << "output rate: no marquee\n";
    EndDoor(d);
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
  EndDoor(d);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  gBinary =
      argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path() / "brenvix";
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
