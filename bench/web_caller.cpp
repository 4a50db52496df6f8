// A browser's caller against a telnet caller, measured from outside on the brenvix binary beside
// this program (a websocket listen line and a telnet one, on loopback):
//   - connect to the first screen byte (the splash's ESC [ 2 J) through the page: GET /, GET
//     /xterm.js, GET /xterm.css, then the upgrade, the probe answered as UTF-8 as the page does;
//     beside it a telnet caller that answers as a UTF-8 terminal
//   - keystroke to echo at the main menu, p50 and p99, websocket against telnet
//   - CPU of the door process over the marquee at baud=115200, websocket against telnet
// Goal: the websocket line within 10% of the telnet line.
// Usage: bench_web_caller [BRENVIX_BINARY] [TRIES] [MARQUEE_SECONDS]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/door_under_test.h"
#include "tests/support/websocket_frames.h"

namespace {

using namespace brenvix::bench;
using brenvix::testing::ClientFrame;
using brenvix::testing::ServerFrame;
using brenvix::testing::TakeServerFrame;

fs::path gBinary;

// The caller's side of either line: what came decoded (frames taken off for a websocket line,
// telnet negotiation answered for a telnet one, as a UTF-8 terminal in both).
struct Caller {
  Door door;
  bool websocket = false;
  std::string wire;    // websocket: bytes not yet whole frames
  std::string screen;  // what the caller's terminal got
  bool willSent = false, toldType = false, probeAnswered = false;

  void SendKeys(const std::string& keys) {
    Send(door, websocket ? ClientFrame(brenvix::testing::kBinaryFrame, keys) : keys);
  }
  // Reads for up to ms; false once the line has ended.
  bool Read(int ms) {
    const size_t before = door.received.size();
    if (!ReadSome(door, ms)) return false;
    const std::string fresh = door.received.substr(before);
    door.received.resize(before);  // kept in screen instead, decoded
    if (websocket) {
      wire += fresh;
      ServerFrame frame;
      while (TakeServerFrame(wire, frame)) {
        if (frame.opcode <= brenvix::testing::kBinaryFrame) screen += frame.payload;
      }
    } else {
      screen += fresh;
    }
    Answer();
    return true;
  }
  void Answer() {
    if (!websocket && !willSent && screen.find("\xFF\xFD\x18") != std::string::npos) {
      Send(door, "\xFF\xFB\x18");
      willSent = true;
    }
    if (!websocket && !toldType && screen.find("\xFF\xFA\x18\x01\xFF\xF0") != std::string::npos) {
      Send(door, std::string("\xFF\xFA\x18\x00", 4) + "xterm-256color\xFF\xF0");
      toldType = true;
    }
    if (!probeAnswered && screen.find("\x1b[6n") != std::string::npos) {
      SendKeys("\x1b[1;2R");
      probeAnswered = true;
    }
  }
  size_t WaitFor(const std::string& text, size_t from, int seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      const size_t at = screen.find(text, from);
      if (at != std::string::npos) return at + text.size();
      if (!Read(20)) break;
    }
    return std::string::npos;
  }
  bool PressUntil(const std::string& key, const std::string& text, size_t& from) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      SendKeys(key);
      const size_t at = WaitFor(text, from, 2);
      if (at != std::string::npos) {
        from = at;
        return true;
      }
    }
    return false;
  }
  bool ReachMainMenu(size_t& from) {
    from = WaitFor("\x1b[7;20f", 0);
    return from != std::string::npos && PressUntil("\x1b", "Please Press Any Key", from) &&
           PressUntil("\x1b", " Press Q to Quit  ", from);
  }
};

// One HTTP exchange on a fresh connection to port: the whole response, read to its end.
bool Fetch(uint16_t port, const std::string& path) {
  const int fd = brenvix::testing::ConnectLoopback(port);
  if (fd < 0) return false;
  const std::string request = brenvix::testing::PageRequest(path);
  [[maybe_unused]] ssize_t n = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[65536];
  while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  close(fd);
  return got.starts_with("HTTP/1.1 200");
}

// Starts the door and connects its caller; for a websocket line the page is fetched first (when
// throughPage) and the upgrade done. connectedAt is when the caller began.
bool Start(Caller& c, bool websocket, const std::string& options, bool throughPage) {
  c.websocket = websocket;
  const std::string line = websocket ? ",websocket" + options : options;
  if (!StartOnListenLine(c.door, gBinary, line)) return false;
  if (!websocket) return true;
  // StartOnListenLine connected already: that connection asks for the upgrade; the page's three
  // requests, when wanted, go first on connections of their own, as a browser makes them.
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  getpeername(c.door.caller, reinterpret_cast<sockaddr*>(&peer), &length);
  const uint16_t port = ntohs(peer.sin_port);
  c.door.connectedAt = Clock::now();
  if (throughPage) {
    for (const char* path : {"/", "/xterm.js", "/xterm.css"}) {
      if (!Fetch(port, path)) return false;
    }
  }
  Send(c.door, brenvix::testing::UpgradeRequest());
  size_t end = std::string::npos;
  while ((end = c.door.received.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadSome(c.door, 1000)) return false;
  }
  c.wire = c.door.received.substr(end + 4);
  c.door.received.clear();
  return true;
}

double FirstScreenMs(bool websocket) {
  Caller c;
  if (!Start(c, websocket, "", true)) return -1;
  if (c.WaitFor("\x1b[2J", 0) == std::string::npos) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - c.door.connectedAt).count();
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

void Echo(bool websocket, int keys) {
  Caller c;
  size_t from = 0;
  if (!Start(c, websocket, "", false) || !c.ReachMainMenu(from)) {
    std::printf("echo: could not reach the main menu\n");
    return;
  }
  // Let the menu settle into its wait first: a key before it is flushed.
  const auto settle = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < settle && c.Read(20)) {
  }
  std::vector<double> echo;
  for (int i = 0; i < keys; ++i) {
    from = c.screen.size();
    const auto sent = Clock::now();
    c.SendKeys("1");
    const size_t at = c.WaitFor("1", from, 5);
    if (at == std::string::npos) break;
    echo.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    c.SendKeys("\b");
    if (c.WaitFor("\b \b", at, 5) == std::string::npos) break;
  }
  if (echo.size() != static_cast<size_t>(keys)) {
    std::printf("echo: only %zu of %d came\n", echo.size(), keys);
    return;
  }
  std::printf("keystroke to echo, %-9s (%d keys): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              websocket ? "websocket" : "telnet", keys, Percentile(echo, 0.5),
              Percentile(echo, 0.99), *std::max_element(echo.begin(), echo.end()));
}

double MarqueeCpu(bool websocket, int seconds, double& bytesPerSecond) {
  Caller c;
  if (!Start(c, websocket, ",baud=115200", false)) return -1;
  const auto readFor = [&](Clock::duration span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end && c.Read(10)) {
    }
  };
  readFor(std::chrono::seconds(1));
  const size_t before = c.screen.size();
  const uint64_t cpu0 = UsageOf(c.door.pid).cpuNs;
  const auto t0 = Clock::now();
  readFor(std::chrono::seconds(seconds));
  const uint64_t cpu1 = UsageOf(c.door.pid).cpuNs;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  bytesPerSecond = static_cast<double>(c.screen.size() - before) / wall;
  return 100.0 * static_cast<double>(cpu1 - cpu0) / 1e9 / wall;
}

void Report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-52s median %7.1f ms  min %7.1f  max %7.1f  (%zu tries)\n", name, ms[ms.size() / 2],
              ms.front(), ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  gBinary =
      fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path(argv[0]).parent_path() / "brenvix");
  const int tries = argc > 2 ? std::atoi(argv[2]) : 10;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  for (const bool websocket : {false, true}) {
    std::vector<double> ms;
    for (int i = 0; i < tries; ++i) ms.push_back(FirstScreenMs(websocket));
    Report(websocket ? "websocket: the page's 3 requests, upgrade, to first screen"
                     : "telnet: connect to first screen",
           ms);
  }
  Echo(false, 1000);
  Echo(true, 1000);
  for (int round = 0; round < 3; ++round) {
    double telnetRate = 0, webRate = 0;
    const double telnet = MarqueeCpu(false, seconds, telnetRate);
    const double web = MarqueeCpu(true, seconds, webRate);
    std::printf(
        "marquee at 115200, %d s: telnet %.2f%% of a core (%.0f bytes/s), websocket %.2f%% "
        "(%.0f bytes/s), difference %+.2f%%\n",
        seconds, telnet, telnetRate, web, webRate, web - telnet);
  }
  return 0;
}
