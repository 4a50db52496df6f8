#pragma once
// Helpers for running the real brenvix binary on a node of its own: the node laid out in a
// temporary directory, the process with its descriptors, and a caller whose received bytes are
// drawn on an 80x25 terminal (libvterm), so that tests read rows and columns as a caller sees them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/line/line_test_support.h"
#include "tests/support/brenvix_binary.h"
#include "tests/support/loopback_port.h"

namespace brenvix::testing {

namespace fs = std::filesystem;

// The demo node with its doors, in a fresh temporary directory, and the caller on COM1.
struct DemoNodeDir {
  fs::path path;
  DemoNodeDir() : path(LayOutDemoNodeOnCom1()) {}
  ~DemoNodeDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  DemoNodeDir(const DemoNodeDir&) = delete;
  DemoNodeDir& operator=(const DemoNodeDir&) = delete;
  bool Has(const std::string& name) const { return fs::exists(path / name); }
  std::string Log() const { return ReadWholeFile(path / "visit.log"); }
};

// One brenvix process. Descriptors given as -1 are /dev/null; stderr is kept for the test.
struct DoorStart {
  std::vector<std::string> args;  // after the program name
  fs::path directory;
  int stdinFd = -1;
  int stdoutFd = -1;
  int fd3 = -1;               // handed over as descriptor 3
  rlim_t openFilesLimit = 0;  // RLIMIT_NOFILE when not 0 (ulimit -n)
  rlim_t fileSizeLimit = 0;   // RLIMIT_FSIZE when not 0, SIGXFSZ ignored: a full disk's EFBIG
  std::vector<std::string> environment;  // NAME=VALUE added to the test's own environment
  // stdin is a pty's slave: the door runs in a session of its own with it as the controlling
  // terminal, as a BBS's forkpty or sshd starts it.
  bool controllingTerminal = false;
};

class DoorProcess {
 public:
  explicit DoorProcess(const DoorStart& start) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> words = {BrenvixBinary().string()};
    words.insert(words.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string directory = start.directory.string();
    std::vector<std::string> settings = start.environment;
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // Only calls that are safe between fork and exec.
      int null = open("/dev/null", O_RDWR);
      int in = start.stdinFd >= 0 ? start.stdinFd : null;
      int out = start.stdoutFd >= 0 ? start.stdoutFd : null;
      if (start.fd3 >= 0) {
        if (start.fd3 == 3) {
          fcntl(3, F_SETFD, 0);
        } else {
          dup2(start.fd3, 3);
        }
      }
      dup2(in, 0);
      dup2(out, 1);
      dup2(err[1], 2);
      if (start.controllingTerminal && (setsid() < 0 || ioctl(0, TIOCSCTTY, 0) != 0)) _exit(126);
      if (chdir(directory.c_str()) != 0) _exit(127);
      if (start.openFilesLimit != 0) {
        const rlimit limit{start.openFilesLimit, start.openFilesLimit};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (start.fileSizeLimit != 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{start.fileSizeLimit, start.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(err[1]);
    stderr_ = err[0];
  }
  ~DoorProcess() {
    if (Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) close(stderr_);
  }
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !status_; }

  // Reads stderr until a line holds `text`, the stream ends, or patience runs out.
  bool WaitForStderr(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (stderrText_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || ReadStderr(100) == Read::kEnded) {
        return false;
      }
    }
    return true;
  }
  // The port a listening line reports, once it does.
  std::optional<uint16_t> ListenPort() {
    const std::string mark = "waiting for a caller on port ";
    if (!WaitForStderr(mark)) return std::nullopt;
    const size_t at = stderrText_.find(mark) + mark.size();
    // The number is only whole once its line has ended: a read may stop inside it.
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (stderrText_.find('\n', at) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || ReadStderr(100) == Read::kEnded) {
        return std::nullopt;
      }
    }
    return static_cast<uint16_t>(std::stoi(stderrText_.substr(at)));
  }
  // The largest resident size the process had, in kilobytes, once WaitExit saw it end; -1 before.
  long PeakResidentKbAtExit() const { return peakKb_; }
  // What the process has written to stderr so far: what waits is taken, nothing is waited for.
  const std::string& Stderr() {
    while (ReadStderr(0) == Read::kBytes) {
    }
    return stderrText_;
  }

  // The exit status once the process has ended within patience; nullopt while it runs.
  std::optional<int> WaitExit(std::chrono::milliseconds patience = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!status_) {
      int status = 0;
      rusage usage{};
      pid_t got = wait4(pid_, &status, WNOHANG, &usage);
      if (got == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        peakKb_ = usage.ru_maxrss;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      ReadStderr(10);
    }
    return status_;
  }

 private:
  enum class Read { kBytes, kNothingYet, kEnded };
  // Takes what stderr has, waiting up to ms for it.
  Read ReadStderr(int ms) {
    if (stderr_ < 0) return Read::kEnded;
    pollfd in{stderr_, POLLIN, 0};
    if (poll(&in, 1, ms) <= 0) return Read::kNothingYet;
    char buffer[1024];
    ssize_t n = read(stderr_, buffer, sizeof buffer);
    if (n <= 0) {
      close(stderr_);
      stderr_ = -1;
      return Read::kEnded;
    }
    stderrText_.append(buffer, static_cast<size_t>(n));
    return Read::kBytes;
  }

  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string stderrText_;
  std::optional<int> status_;
  long peakKb_ = -1;
};

// Writes all of bytes to a socket (or a pty's master); false (and no SIGPIPE) once the other side
// has gone.
inline bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A port that was free a moment ago; the door binds it itself (listen lines need a number).
// The caller's terminal: every received byte is drawn, one at a time, so that a test can catch
// a screen that the next bytes clear again.
class CallerScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  // utf8: the terminal reads UTF-8, as a caller's terminal in a UTF-8 locale does.
  explicit CallerScreen(int fd, bool utf8 = false) : fd_(fd), answersProbe_(!utf8) {
    vterm_ = vterm_new(kRows, kColumns);
    vterm_set_utf8(vterm_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
  }
  ~CallerScreen() {
    vterm_free(vterm_);
    if (fd_ >= 0) close(fd_);
  }
  CallerScreen(const CallerScreen&) = delete;
  CallerScreen& operator=(const CallerScreen&) = delete;

  int Fd() const { return fd_; }
  // Answers no probe: for a test whose own client speaks for the terminal.
  void AnswerNoProbe() { answersProbe_ = false; }
  void Hangup() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  const std::string& Received() const { return received_; }
  bool Ended() const { return ended_ && pending_.empty(); }

  // The text on the screen at row, column (both from 1), `length` cells long.
  std::string Text(int row, int column, size_t length) const {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1 + static_cast<int>(i)}, &cell);
      uint32_t c = cell.chars[0];
      text.push_back(c == 0 ? ' ' : (c < 128 ? static_cast<char>(c) : '?'));
    }
    return text;
  }
  // The character in one cell (row, column from 1); a blank for an empty one.
  char32_t Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  }
  bool Shows(int row, int column, const std::string& text) const {
    return Text(row, column, text.size()) == text;
  }

  // False once the other side has gone.
  bool Send(const std::string& bytes) { return SendAll(fd_, bytes); }

  // Draws received bytes until `shown` holds (checked after every byte), the line ends or
  // patience runs out. Bytes after the moment it held are kept for the next call.
  bool Until(const std::function<bool()>& shown,
             std::chrono::milliseconds patience = std::chrono::milliseconds(kPatience)) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
      while (!pending_.empty()) {
        char c = pending_.front();
        pending_.erase(0, 1);
        vterm_input_write(vterm_, &c, 1);
        if (shown()) return true;
      }
      if (ended_ || std::chrono::steady_clock::now() >= deadline) return shown();
      Receive(50);
    }
  }
  // Sends a key until the screen it leads to shows: a key sent while the program is still
  // finishing its screen is discarded by the flush at the start of its wait, so it is sent once
  // the line has fallen still, and said again should it still have been lost.
  bool PressUntil(const std::string& key, const std::function<bool()>& shown) {
    UntilStill();
    return KeepPressingUntil(key, shown);
  }
  // The same without waiting for the line to fall still first: for the marquee, which never
  // does and takes its key after any lap.
  bool KeepPressingUntil(const std::string& key, const std::function<bool()>& shown) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      Send(key);
      if (Until(shown, std::chrono::milliseconds(2500))) return true;
      if (ended_) return false;
    }
    return false;
  }
  // ESC ends a wait for any key and a menu ignores it, so it is said again soon: for a step
  // through several screens that each wait for a key (after a program: marquee, title).
  bool EscapeUntil(const std::function<bool()>& shown) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Send("\x1b")) return false;
      if (Until(shown, std::chrono::milliseconds(300))) return true;
    }
    return false;
  }
  // Draws what arrives until nothing has come for `still`, or for `most` at the longest (a
  // marquee never falls still).
  void UntilStill(std::chrono::milliseconds still = std::chrono::milliseconds(40),
                  std::chrono::milliseconds most = std::chrono::milliseconds(300)) {
    const auto end = std::chrono::steady_clock::now() + most;
    for (size_t seen = SIZE_MAX; seen != received_.size() && !ended_;) {
      seen = received_.size();
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      Receive(static_cast<int>(
          std::min(still, std::chrono::duration_cast<std::chrono::milliseconds>(end - now))
              .count()));
    }
    vterm_input_write(vterm_, pending_.data(), pending_.size());
    pending_.clear();
  }
  // Reads until the other side closes the connection (within patience).
  bool UntilEnd() {
    Until([] { return false; });
    return ended_;
  }

 private:
  void Receive(int ms) {
    if (fd_ < 0) {
      ended_ = true;
      return;
    }
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, ms) <= 0) return;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      received_.append(buffer, static_cast<size_t>(n));
      pending_.append(buffer, static_cast<size_t>(n));
      AnswerProbe();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      ended_ = true;
    }
  }

  // The door asks a new caller's terminal where one three-byte character left the cursor; a
  // terminal of single-byte glyphs (SyncTERM, NetRunner) says three columns on, at once.
  // (libvterm in that mode reads two of the bytes as C1 controls and would say nothing, leaving
  // the door to wait its decision time out.) A UTF-8 screen stays silent, as it always was here.
  void AnswerProbe() {
    static const std::string kProbe = "\r\xE2\x95\x90\x1b[6n";
    if (!answersProbe_ || received_.find(kProbe) == std::string::npos) return;
    answersProbe_ = false;
    SendAll(fd_, "\x1b[1;4R");
  }

  int fd_;
  bool answersProbe_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string received_;
  std::string pending_;
  bool ended_ = false;
};

// What the caller sees on the way through a visit.
inline const std::string kTitleText = "Brenvix Ver. 2.24 S/W ";
inline const std::string kAnyKeyText = "Please Press Any Key To Continue";
inline const std::string kDemoBanner = "Shareware Version Demo Node - Brenvix Door Menu";
inline const std::string kMainPrompt = " Press Q to Quit  ";
inline const std::string kCategoryPrompt = "Press R To Return To Menu   Press Q to Quit ";
inline const std::string kDedication1 =
    " This is dedicated to the families of all the programmers everywhere ";
inline const std::string kDedication2 =
    " to say thanks for your love and support while we ignore you! ";
inline const std::string kDedication3 = " Thanks! ";

inline std::function<bool()> MarqueeShown(const CallerScreen& s) {
  return [&s] { return s.Shows(7, 20, "B "); };
}
inline std::function<bool()> TitleShown(const CallerScreen& s) {
  return [&s] { return s.Shows(10, 29, kTitleText) && s.Shows(22, 24, kAnyKeyText); };
}
inline std::function<bool()> MainMenuShown(const CallerScreen& s) {
  return [&s] { return s.Shows(22, 16, kDemoBanner) && s.Shows(23, 31, kMainPrompt); };
}
inline std::function<bool()> CategoryMenuShown(const CallerScreen& s) {
  return [&s] { return s.Shows(22, 16, kDemoBanner) && s.Shows(23, 18, kCategoryPrompt); };
}
inline std::function<bool()> DedicationShown(const CallerScreen& s) {
  return [&s] {
    return s.Shows(10, 5, kDedication1) && s.Shows(12, 8, kDedication2) &&
           s.Shows(14, 35, kDedication3) && s.Shows(22, 24, kAnyKeyText);
  };
}

// ESC ends a wait for any key and is ignored by a menu, so a repeated one does no harm.
inline const std::string kAnyKey = "\x1b";

// From the first byte to the main menu: the marquee, a key, the title, a key.
inline bool ReachMainMenu(CallerScreen& caller) {
  return caller.Until(MarqueeShown(caller)) &&
         caller.KeepPressingUntil(kAnyKey, TitleShown(caller)) &&
         caller.PressUntil(kAnyKey, MainMenuShown(caller));
}

// At the main menu: "q", its echo after the prompt, then Enter and the dedication screen.
inline bool QuitFromMainMenu(CallerScreen& caller) {
  if (!caller.PressUntil("q", [&] { return caller.Shows(23, 49, "q"); })) return false;
  caller.Send("\r");
  return caller.Until(DedicationShown(caller));
}

// From the main menu to the program of category, choice: the two choices with their echoes.
inline bool ChooseProgram(CallerScreen& caller, const std::string& category,
                          const std::string& choice) {
  if (!caller.PressUntil(category, [&] { return caller.Shows(23, 49, category); })) return false;
  caller.Send("\r");
  if (!caller.Until(CategoryMenuShown(caller))) return false;
  if (!caller.PressUntil(choice, [&] { return caller.Shows(23, 62, choice); })) return false;
  return caller.Send("\r");
}

// A brenvix command run to its end in directory: its exit status and what it wrote.
struct Finished {
  int status = -1;
  std::string out, err;
};
inline Finished RunBrenvix(const std::vector<std::string>& args, const fs::path& directory) {
  const fs::path outFile = directory / ".stdout";
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  DoorStart start;
  start.directory = directory;
  start.args = args;
  start.stdoutFd = out;
  DoorProcess door(start);
  close(out);
  Finished run;
  run.status = door.WaitExit().value_or(-1);
  run.err = door.Stderr();
  run.out = ReadWholeFile(outFile);
  std::error_code ignored;
  fs::remove(outFile, ignored);
  return run;
}

}  // namespace brenvix::testing
