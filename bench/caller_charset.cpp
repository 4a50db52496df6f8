// The caller's character set, measured from outside on the brenvix binary beside this program:
//   - connect to the first screen byte on a telnet line with charset=auto, for a client that
//     answers nothing and for one that answers the terminal type and the cursor probe as a UTF-8
//     terminal (goals: under 350 ms and under 50 ms), beside charset=cp437 for the start-up itself
//   - CPU of the door process (all threads, /proc/PID/task/*/schedstat) over the marquee on a raw
//     line at baud=115200, charset=utf8 against charset=cp437 (goal: under 2% of a core more)
// Usage: bench_caller_charset [BRENVIX_BINARY] [TRIES] [MARQUEE_SECONDS]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/door_under_test.h"

namespace {

using namespace brenvix::bench;

fs::path gBinary;

// Milliseconds from connect to the first screen byte (the splash's ESC [ 2 J); the client
// answers as a UTF-8 terminal when `answers`.
double FirstScreenMs(const std::string& options, bool answers) {
  Door d;
  if (!StartOnListenLine(d, gBinary, options)) return -1;
  const std::string& received = d.received;
  const std::string doTtype = "\xFF\xFD\x18", sendTtype = "\xFF\xFA\x18\x01\xFF\xF0";
  bool toldType = false, willSent = false, answeredProbe = false;
  const auto deadline = d.connectedAt + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const size_t before = received.size();
    if (!ReadSome(d, 10)) return -1;
    if (received.size() == before) continue;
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

struct MarqueeFigure {
  double cpuPercent = -1;
  double bytesPerSecond = 0;
};

// CPU share of one core while the marquee runs, measured after it has started.
MarqueeFigure Marquee(const std::string& options, int seconds) {
  Door d;
  MarqueeFigure figure;
  if (!StartOnListenLine(d, gBinary, options)) return figure;
  auto readFor = [&](Clock::duration span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      if (!ReadSome(d, 10)) return;
    }
  };
  readFor(std::chrono::seconds(1));  // the start, the splash and the marquee's first frames
  const size_t before = d.received.size();
  const uint64_t cpu0 = UsageOf(d.pid).cpuNs;
  const auto t0 = Clock::now();
  readFor(std::chrono::seconds(seconds));
  const uint64_t cpu1 = UsageOf(d.pid).cpuNs;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  figure.cpuPercent = 100.0 * static_cast<double>(cpu1 - cpu0) / 1e9 / wall;
  figure.bytesPerSecond = static_cast<double>(d.received.size() - before) / wall;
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
  gBinary = argc > 1 ? fs::absolute(argv[1]) : BrenvixBinary();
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
