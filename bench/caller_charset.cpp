// The caller's character set, measured from outside on the brenvix binary beside this program:
//   - connect to the first screen byte on a telnet line with charset=auto, for a client that
//     answers nothing and for one that answers the terminal type and the cursor probe as a UTF-8
//     terminal (goals: under 350 ms and under 50 ms), beside charset=cp437 for the start-up itself
//   - CPU of the door process (all threads, /proc/PID/task/*/schedstat) over the marquee on a raw
//     line at baud=115200, charset=utf8 against charset=cp437 (goal: under 2% of a core more)
// Usage: bench_caller_charset [BRENVIX_BINARY] [TRIES] [MARQUEE_SECONDS]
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
  fs::path node;
  Clock::time_point connectedAt;

  ~Door() {
    if (client >= 0) close(client);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!node.empty()) fs::remove_all(node, ignored);
  }
};

bool Start(Door& d, const std::string& options) {
  d.node = brenvix::LayOutDemoNode();
  fs::copy_file(d.node / "bbs" / "door-com1.sys", d.node / "bbs" / "door.sys",
                fs::copy_options::overwrite_existing);
  const uint16_t port = brenvix::testing::FreeLoopbackPort();
  std::vector<std::string> words = {gBinary.string(),
                                    "--com1",
                                    "listen:127.0.0.1:" + std::to_string(port) + options,
                                    "--console",
                                    "none",
                                    "--log",
                                    (d.node / "visit.log").string()};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int err[2];
  if (pipe(err) != 0) return false;
  const std::string dir = d.node.string();
  d.pid = fork();
  if (d.pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  std::string text;
  while (text.find("waiting for a caller") == std::string::npos) {
    char buffer[512];
    ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(err[0]);
  d.client = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(d.client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(d.client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  d.connectedAt = Clock::now();
  return true;
}

void Send(Door& d, const std::string& bytes) {
  [[maybe_unused]] ssize_t n = send(d.client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Milliseconds from connect to the first screen byte (the splash's ESC [ 2 J); the client
// answers as a UTF-8 terminal when `answers`.
double FirstScreenMs(const std::string& options, bool answers) {
  Door d;
  if (!Start(d, options)) return -1;
  std::string received;
  const std::string doTtype = "\xFF\xFD\x18", sendTtype = "\xFF\xFA\x18\x01\xFF\xF0";
  bool toldType = false, willSent = false, answeredProbe = false;
  const auto deadline = d.connectedAt + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd in{d.client, POLLIN, 0};
    if (poll(&in, 1, 10) <= 0) continue;
    char buffer[8192];
    ssize_t n = read(d.client, buffer, sizeof buffer);
    if (n <= 0) return -1;
    received.append(buffer, static_cast<size_t>(n));
    if (received.find("\x1b[2J") != std::string::npos) {
      return std::chrono::duration<double, std::milli>(Clock::now() - d.connectedAt).count();
    }
    if (!answers) continue;
    if (!willSent && received.find(doTtype) != std::string::npos) {
      Send(d, "\xFF\xFB\x18");
      willSent = true;
    }
    if (!toldType && received.find(sendTtype) != std::string::npos) {
      Send(d, std::string("\xFF\xFA\x18\x00", 4) + "xterm-256color\xFF\xF0");
      toldType = true;
    }
    if (!answeredProbe && received.find("\x1b[6n") != std::string::npos) {
      Send(d, "\x1b[1;2R");
      answeredProbe = true;
    }
  }
  return -1;
}

// Nanoseconds on CPU of every thread of the process so far.
uint64_t CpuNs(pid_t pid) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    uint64_t onCpu = 0;
    if (in >> onCpu) total += onCpu;
  }
  return total;
}

struct MarqueeFigure {
  double cpuPercent = -1;
  double bytesPerSecond = 0;
};

// CPU share of one core while the marquee runs, measured after it has started.
MarqueeFigure Marquee(const std::string& options, int seconds) {
  Door d;
  MarqueeFigure figure;
  if (!Start(d, options)) return figure;
  std::string received;
  auto readFor = [&](Clock::duration span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      pollfd in{d.client, POLLIN, 0};
      if (poll(&in, 1, 10) <= 0) continue;
      char buffer[8192];
      ssize_t n = read(d.client, buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<size_t>(n));
    }
  };
  readFor(std::chrono::seconds(1));  // the start, the splash and the marquee's first frames
  const size_t before = received.size();
  const uint64_t cpu0 = CpuNs(d.pid);
  const auto t0 = Clock::now();
  readFor(std::chrono::seconds(seconds));
  const uint64_t cpu1 = CpuNs(d.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  figure.cpuPercent = 100.0 * static_cast<double>(cpu1 - cpu0) / 1e9 / wall;
  figure.bytesPerSecond = static_cast<double>(received.size() - before) / wall;
  return figure;
}

void Report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s median %7.1f ms  min %7.1f  max %7.1f  (%zu tries)\n", name, ms[ms.size() / 2],
              ms.front(), ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  gBinary =
      fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path(argv[0]).parent_path() / "brenvix");
  const int tries = argc > 2 ? std::atoi(argv[2]) : 10;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;

  struct Start {
    const char* name;
    const char* options;
    bool answers;
  };
  for (const Start& s : {Start{"telnet, charset=cp437 (no decision)", ",charset=cp437", false},
                         Start{"telnet, auto, client answers as UTF-8", "", true},
                         Start{"telnet, auto, client answers nothing", "", false}}) {
    std::vector<double> ms;
    for (int i = 0; i < tries; ++i) ms.push_back(FirstScreenMs(s.options, s.answers));
    Report(s.name, ms);
  }
  for (int round = 0; round < 3; ++round) {
    const MarqueeFigure cp437 = Marquee(",raw,baud=115200,charset=cp437", seconds);
    const MarqueeFigure utf8 = Marquee(",raw,baud=115200,charset=utf8", seconds);
    std::printf(
        "marquee at 115200, %d s: cp437 %.2f%% of a core (%.0f bytes/s), utf8 %.2f%% "
        "(%.0f bytes/s), difference %+.2f%%\n",
        seconds, cp437.cpuPercent, cp437.bytesPerSecond, utf8.cpuPercent, utf8.bytesPerSecond,
        utf8.cpuPercent - cp437.cpuPercent);
  }
  return 0;
}
