/*
 * Carries a door's bytes between the caller and standard input and output. ReadLine is built on
 * ReadKey, which filters what ReadByte delivers, and the waiting is done in ReadByte alone. A
 * hang-up, end of input or failed write sets gone_, which is never cleared, so later reads and
 * sends return at once. The signal flag and saved terminal mode are shared by the whole process,
 * so a program should hold one CallerLine at a time.
 */
#include "door_io.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace demo_door {
namespace {

volatile sig_atomic_t hangUp = 0;
void OnHangUp(int) { hangUp = 1; }

struct termios savedMode;
bool modeSaved = false;
sigset_t waitMask;  // the mask during a wait: SIGHUP let through, so the wait ends on it

constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC red is 4, ANSI red is 1

}  // namespace

CallerLine::CallerLine() {
  // SIGHUP stays blocked except inside ppoll, so a hang-up can never slip in between the
  // test of the flag and the wait.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &waitMask);
  // The inherited mask may already block SIGHUP, and then no wait would end on it.
  sigdelset(&waitMask, SIGHUP);
  struct sigaction action = {};
  action.sa_handler = OnHangUp;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
  // Without this a write to a closed pipe would kill the process; now it fails and Send marks the
  // line gone.
  signal(SIGPIPE, SIG_IGN);
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedMode) == 0) {
    modeSaved = true;
    struct termios raw = savedMode;
    // Raw mode also turns off the terminal's own echo, which is why ReadLine sends back what is
    // typed.
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
}

CallerLine::~CallerLine() {
  if (modeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

bool CallerLine::Send(std::string_view bytes) {
  while (!gone_ && !bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      gone_ = true;
      break;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return !gone_;
}

int CallerLine::ReadByte(int timeoutMs) {
  while (!gone_) {
    if (hangUp) {
      gone_ = true;
      break;
    }
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    struct timespec wait = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    int ready = ppoll(&in, 1, timeoutMs < 0 ? nullptr : &wait, &waitMask);
    // Back to the flag test: a hang-up ends the loop there, another signal starts the full wait
    // again.
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return kNoByte;
    unsigned char byte;
    ssize_t n = ready < 0 ? -1 : read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      gone_ = true;
      break;
    }
    return byte;
  }
  return kLineGone;
}

int CallerLine::ReadKey() {
  for (;;) {
    int byte = ReadByte();
    // Kept in the object because CR and LF can arrive in separate calls: the CR is returned now,
    // the LF skipped next time.
    bool afterCr = lastWasCr_;
    lastWasCr_ = byte == '\r';
    if (byte == '\n' && afterCr) continue;
    if (byte == 0) continue;  // the NUL a telnet client may send after CR
    return byte;
  }
}

std::optional<std::string> CallerLine::ReadLine(std::size_t maxLength) {
  std::string typed;
  for (;;) {
    int byte = ReadKey();
    if (byte == kLineGone) return std::nullopt;
    if (byte == '\r' || byte == '\n') {
      Send("\r\n");
      return typed;
    }
    if (byte == 8 || byte == 127) {
      // On an empty line nothing is sent, so the prompt is not rubbed out.
      if (!typed.empty()) {
        typed.pop_back();
        Send("\b \b");
      }
    } else if (byte >= 32 && typed.size() < maxLength) {
      typed.push_back(static_cast<char>(byte));
      Send(std::string(1, static_cast<char>(byte)));
    }
  }
}

std::string Clear() { return "\x1b[2J\x1b[1;1f"; }

std::string At(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f";
}

std::string Colour(int pcColour) {
  // Colours 8 to 15 are the bright forms of 0 to 7: 9 becomes bold plus ANSI 34. The leading 0 in
  // the sequence clears bold left by an earlier colour.
  std::string bold = pcColour >= 8 ? "1;" : "";
  return "\x1b[0;" + bold + std::to_string(30 + kAnsiOfPc[pcColour % 8]) + ";40m";
}

std::string Line(std::string_view text) { return std::string(text) + "\r\n"; }

}  // namespace demo_door
