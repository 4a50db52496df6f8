// A soak of the door on a public port: VISITS visits of the real binary on loopback listen lines,
// hostile and normal callers mixed (floods, noise with XON/XOFF, hang-ups at random moments,
// signals, launches), WORKERS nodes at a time. For every visit it measures from outside how long
// the door took to end after the moment that ended it, the door's peak resident memory, and what
// was left afterwards: processes working in the node (and so any pty they hold), descriptors of
// the soak itself. Ends with PASS when every visit ended by itself with status 0 within a second
// of its moment, no door went over 16 MB resident and nothing was left. Meanwhile `brenvix nodes`
// lists every node without a pause.
//   bench_public_port_soak [VISITS] [WORKERS] [SEED]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/door_under_test.h"
#include "tests/support/loopback_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kMainPrompt = " Press Q to Quit  ";
const std::string kCategoryPrompt = "Press R To Return To Menu";
const std::string kDedication = "Please Press Any Key To Continue";

using brenvix::testing::BrenvixBinary;

enum Kind {
  kNormal,        // to the main menu and "Q"
  kToggleFlood,   // telnet option toggles, never reading, then a hang-up
  kNoiseFlood,    // random bytes with XON and XOFF among them, then a hang-up
  kXoffHangUp,    // XOFF, a key, 1700 bytes of noise, a hang-up
  kRandomHangUp,  // a hang-up at a random moment of an ordinary visit
  kSighup,        // SIGHUP at a random moment
  kSigterm,       // SIGTERM at a random moment
  kLaunchHangUp,  // the demo clock launched, then a hang-up
  kLaunchKill,    // a program whose child ignores SIGHUP and SIGTERM launched, then kill -9
  kProbeFlood,    // the charset probe answered with ESC [ and endless digits, then a hang-up
  kKinds
};
const char* kKindNames[] = {"normal",         "toggle flood", "noise flood", "xoff hang-up",
                            "random hang-up", "SIGHUP",       "SIGTERM",     "launch hang-up",
                            "launch kill -9", "probe flood"};

struct Result {
  Kind kind;
  bool ended = false;  // by itself, within the soak's patience
  int status = -1;
  double endMs = 0;   // from the ending moment to the exit
  long peakKb = 0;    // VmHWM, last seen
  int leftovers = 0;  // processes working in the node afterwards
};

// 3exe3 in the node: a program that ignores a hang-up, with a child that ignores SIGTERM too.
void InstallStubbornProgram(const fs::path& node) {
  {
    std::ofstream program(node / "stubborn");
    program << "#!/bin/sh\n"
               "trap '' HUP\n"
               "sh -c 'trap \"\" HUP TERM; exec sleep 1000' &\n"
               "printf 'DOOR READY'\n"
               "while :; do sleep 0.05; done\n";
  }
  fs::permissions(node / "stubborn", fs::perms::owner_all);
  std::ofstream(node / "3exe3.bat", std::ios::binary) << "@ECHO OFF\r\nstubborn %1 %2\r\n";
}

long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

int CountEntries(const fs::path& dir) {
  int n = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++n;
  }
  return n;
}

// Processes other than us whose working directory is the node.
int ProcessesIn(const fs::path& node) {
  int n = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (fs::read_symlink(it->path() / "cwd", ignored) == node) ++n;
  }
  return n;
}

class Door {
 public:
  Door(const fs::path& node, const std::string& line) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = brenvix::bench::Spawn({BrenvixBinary().string(), "--com1", line, "--console", "none",
                                  "--log", (node / "visit.log").string()},
                                 node, err[1]);
    close(err[1]);
    err_ = err[0];
  }
  ~Door() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }
  pid_t Pid() const { return pid_; }
  // The listening port the door reports on stderr.
  int Port() {
    std::string text;
    const std::string mark = "waiting for a caller on port ";
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      size_t at = text.find(mark);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        return std::atoi(text.c_str() + at + mark.size());
      }
      pollfd in{err_, POLLIN, 0};
      if (poll(&in, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = read(err_, buffer, sizeof buffer);
      if (n <= 0) return -1;
      text.append(buffer, static_cast<size_t>(n));
    }
    return -1;
  }
  // Waits for the exit, sampling the peak memory meanwhile; false after patience.
  bool Wait(milliseconds patience, int& status, long& peakKb) {
    auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
      peakKb = std::max(peakKb, PeakKb(pid_));
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        done_ = true;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }
  void SamplePeak(long& peakKb) const { peakKb = std::max(peakKb, PeakKb(pid_)); }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  bool done_ = false;
};

// The caller's side: what came, and sends that never block for long.
struct Caller {
  int fd = -1;
  std::string received;
  ~Caller() {
    if (fd >= 0) close(fd);
  }
  void Drain(int ms) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, ms) <= 0) return;
    char buffer[8192];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
      if (received.size() > (1 << 16)) received.erase(0, received.size() - (1 << 15));
    }
  }
  void Send(const std::string& bytes) {
    send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // Sends key every 300 ms until text shows in what came since the start of the wait.
  bool PressUntil(const std::string& key, const std::string& text, milliseconds patience) {
    received.clear();
    auto deadline = Clock::now() + patience;
    auto next = Clock::now();
    while (Clock::now() < deadline) {
      if (received.find(text) != std::string::npos) return true;
      if (!key.empty() && Clock::now() >= next) {
        Send(key);
        next = Clock::now() + milliseconds(300);
      }
      Drain(20);
    }
    return false;
  }
  void Flood(const std::string& pattern, milliseconds duration) {
    std::string block;
    while (block.size() < 16384) block += pattern;
    auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
      ssize_t n = send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        pollfd out{fd, POLLOUT, 0};
        poll(&out, 1, 20);
      }
    }
  }
  void HangUp() {
    close(fd);
    fd = -1;
  }
};

Result OneVisit(const fs::path& node, Kind kind, std::mt19937& random) {
  Result result;
  result.kind = kind;
  // The probe flood needs the telnet line's own charset decision, which is pending until answered.
  const bool telnet = kind == kToggleFlood || kind == kProbeFlood;
  std::unique_ptr<Door> started;
  int port = -1;
  for (int attempt = 0; attempt < 5 && port <= 0; ++attempt) {
    started.reset();  // a door that found its port taken is gone before the next one starts
    started = std::make_unique<Door>(
        node, "listen:127.0.0.1:" + std::to_string(brenvix::testing::FreeLoopbackPort()) +
                  (telnet ? "" : ",raw"));
    port = started->Port();  // another worker may have taken the port meanwhile
  }
  if (port <= 0) {
    result.ended = true;
    result.status = -2;  // no door to visit
    return result;
  }
  Door& door = *started;
  Caller caller;
  caller.fd = brenvix::testing::ConnectLoopback(
      static_cast<uint16_t>(port),
      kind == kToggleFlood || kind == kNoiseFlood || kind == kProbeFlood ? 4096 : 0);
  if (caller.fd < 0) return result;
  auto randomMs = [&](int low, int high) {
    return milliseconds(std::uniform_int_distribution<int>(low, high)(random));
  };
  // An ordinary visit for 0-3 s: reading, and now and then a key.
  auto wander = [&] {
    auto until = Clock::now() + randomMs(0, 3000);
    while (Clock::now() < until) {
      caller.Drain(20);
      if (random() % 10 == 0) caller.Send("\x1b");
    }
  };
  auto toMenu = [&] {
    return caller.PressUntil("\x1b", "Brenvix Ver.", std::chrono::seconds(10)) &&
           caller.PressUntil("\x1b", kMainPrompt, std::chrono::seconds(10));
  };
  Clock::time_point endAt{};
  switch (kind) {
    case kNormal:
      if (toMenu() && caller.PressUntil("q", "q", std::chrono::seconds(5))) {
        caller.Send("\r");
        caller.PressUntil("", kDedication, std::chrono::seconds(5));
      }
      // The farewell takes its one-second pause: the end is that pause's end.
      endAt = Clock::now() + milliseconds(1000);
      break;
    case kToggleFlood:
      caller.Flood("\xff\xfd\x03\xff\xfe\x03", randomMs(200, 1500));
      door.SamplePeak(result.peakKb);
      endAt = Clock::now();
      caller.HangUp();
      break;
    case kNoiseFlood: {
      std::string noise(4096, 0);
      for (char& c : noise) c = static_cast<char>(random() & 0xff);
      for (int i = 0; i < 64; ++i) noise[random() % noise.size()] = (i & 1) ? '\x11' : '\x13';
      caller.Flood(noise, randomMs(200, 1500));
      door.SamplePeak(result.peakKb);
      endAt = Clock::now();
      caller.HangUp();
      break;
    }
    case kXoffHangUp:
      if (toMenu()) {
        caller.Send("\x13");
        std::this_thread::sleep_for(milliseconds(100));
        caller.Send("1");
        std::this_thread::sleep_for(milliseconds(100));
        caller.Send(std::string(1700, 'z'));
        std::this_thread::sleep_for(randomMs(50, 500));
      }
      endAt = Clock::now();
      caller.HangUp();
      break;
    case kRandomHangUp:
      wander();
      endAt = Clock::now();
      caller.HangUp();
      break;
    case kSighup:
    case kSigterm:
      wander();
      endAt = Clock::now();
      kill(door.Pid(), kind == kSighup ? SIGHUP : SIGTERM);
      break;
    case kLaunchKill:
      if (toMenu() && caller.PressUntil("3", "3", std::chrono::seconds(5))) {
        caller.Send("\r");
        if (caller.PressUntil("", kCategoryPrompt, std::chrono::seconds(5)) &&
            caller.PressUntil("3", "3", std::chrono::seconds(5))) {
          caller.Send("\r");
          caller.PressUntil("", "DOOR READY", std::chrono::seconds(5));
          std::this_thread::sleep_for(randomMs(0, 500));
        }
      }
      endAt = Clock::now();
      kill(door.Pid(), SIGKILL);
      break;
    case kLaunchHangUp:
      if (toMenu() && caller.PressUntil("3", "3", std::chrono::seconds(5))) {
        caller.Send("\r");
        if (caller.PressUntil("", kCategoryPrompt, std::chrono::seconds(5)) &&
            caller.PressUntil("1", "1", std::chrono::seconds(5))) {
          caller.Send("\r");
          caller.PressUntil("", "Please hold.", std::chrono::seconds(5));
          std::this_thread::sleep_for(randomMs(100, 1000));
        }
      }
      endAt = Clock::now();
      caller.HangUp();
      break;
    case kProbeFlood:
      // Half the time the answer starts as soon as the question comes, half from the first moment.
      if (random() % 2 == 0) caller.PressUntil("", "\x1b[6n", std::chrono::seconds(5));
      caller.Send("\x1b[");
      caller.Flood("1234567890", randomMs(200, 1500));
      door.SamplePeak(result.peakKb);
      endAt = Clock::now();
      caller.HangUp();
      break;
    case kKinds:
      break;
  }
  // Read on (for the visits that still have a caller) until the door ends.
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    if (caller.fd >= 0) caller.Drain(1);
    if (door.Wait(milliseconds(caller.fd >= 0 ? 5 : 200), result.status, result.peakKb)) {
      result.ended = true;
      break;
    }
  }
  if (kind == kLaunchKill) {
    // Nobody is left to say goodbye: the moment's end is when the program's whole tree is gone.
    auto sweptBy = Clock::now() + std::chrono::seconds(2);
    while (ProcessesIn(node) > 0 && Clock::now() < sweptBy) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  const auto exited = Clock::now();
  result.endMs = std::chrono::duration<double, std::milli>(exited - endAt).count();
  // Whatever the visit left working in the node (a launched program, its children).
  std::this_thread::sleep_for(milliseconds(20));
  result.leftovers = ProcessesIn(node);
  return result;
}

}  // namespace

// `brenvix nodes` over every worker's node, again and again while the visits run: asking whether
// a node is busy must never turn a visit away (such a door would end with status 2).
void ListNodesUntil(const std::atomic<bool>& done, const std::vector<fs::path>& nodes,
                    std::atomic<int>& listings) {
  std::vector<std::string> words = {BrenvixBinary().string(), "nodes"};
  for (const fs::path& node : nodes) words.push_back(node.string());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  while (!done) {
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) break;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++listings;
  }
  posix_spawn_file_actions_destroy(&actions);
}

int main(int argc, char** argv) {
  const int visits = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int workers = argc > 2 ? std::atoi(argv[2]) : 6;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  signal(SIGPIPE, SIG_IGN);

  const int ptysBefore = CountEntries("/dev/pts");
  const int fdsBefore = CountEntries("/proc/self/fd");
  std::vector<Result> results;
  std::mutex mutex;
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  std::vector<fs::path> nodes;
  for (int w = 0; w < workers; ++w) {
    nodes.push_back(fs::canonical(brenvix::bench::LayOutDemoNodeOnCom1()));
    InstallStubbornProgram(nodes.back());
  }
  std::atomic<bool> done{false};
  std::atomic<int> listings{0};
  std::thread lister([&] { ListNodesUntil(done, nodes, listings); });
  const auto started = Clock::now();
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      const fs::path node = nodes[static_cast<size_t>(w)];
      std::mt19937 random(seed * 1000 + static_cast<unsigned>(w));
      while (true) {
        const int i = next++;
        if (i >= visits) break;
        const Kind kind = static_cast<Kind>(random() % kKinds);
        Result r = OneVisit(node, kind, random);
        // A fresh time.sav each time keeps every visit's grant the same.
        std::error_code ignored;
        fs::remove(node / "time.sav", ignored);
        std::lock_guard lock(mutex);
        results.push_back(r);
      }
      std::error_code ignored;
      fs::remove_all(node, ignored);
    });
  }
  for (auto& t : threads) t.join();
  done = true;
  lister.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  int notEnded = 0, badStatus = 0, late = 0, leftovers = 0;
  long peak = 0;
  double worstEnd = 0;
  std::vector<int> perKind(kKinds, 0);
  std::vector<double> worstPerKind(kKinds, 0);
  for (const Result& r : results) {
    ++perKind[r.kind];
    if (!r.ended) ++notEnded;
    // A door killed with SIGKILL ends of it; every other visit ends with status 0.
    if (r.ended && r.status != (r.kind == kLaunchKill ? 128 + SIGKILL : 0)) {
      ++badStatus;
      std::printf("  a %s visit ended with status %d\n", kKindNames[r.kind], r.status);
    }
    if (r.ended && r.endMs > 1000) ++late;
    leftovers += r.leftovers;
    peak = std::max(peak, r.peakKb);
    if (r.ended) {
      worstEnd = std::max(worstEnd, r.endMs);
      worstPerKind[r.kind] = std::max(worstPerKind[r.kind], r.endMs);
    }
  }
  const int ptysAfter = CountEntries("/dev/pts");
  const int fdsAfter = CountEntries("/proc/self/fd");
  std::printf("visits %zu in %.0f s with %d nodes at a time (seed %u)\n", results.size(), seconds,
              workers, seed);
  for (int k = 0; k < kKinds; ++k) {
    std::printf("  %-15s %4d visits, slowest end %.0f ms after its moment\n", kKindNames[k],
                perKind[k], worstPerKind[k]);
  }
  std::printf("not ended by itself: %d, unexpected exit status: %d, ended over 1 s late: %d\n",
              notEnded, badStatus, late);
  std::printf("brenvix nodes listings meanwhile: %d\n", listings.load());
  std::printf("slowest end: %.0f ms; peak resident memory of a door: %.1f MB\n", worstEnd,
              static_cast<double>(peak) / 1024);
  std::printf(
      "processes left in a node: %d; ptys on the system before/after: %d/%d; soak descriptors "
      "before/after: %d/%d\n",
      leftovers, ptysBefore, ptysAfter, fdsBefore, fdsAfter);
  // A pty outlives a visit only with a process that holds it, which the node count finds; the
  // system's count of ptys is shown as well, but others on the machine open and close theirs.
  const bool ok = notEnded == 0 && badStatus == 0 && late == 0 && leftovers == 0 &&
                  peak < 16 * 1024 && fdsAfter <= fdsBefore;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
