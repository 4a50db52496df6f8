/*
 * Holds a prepared copy of the leave bytes and terminal settings, so that a dying process can undo
 * full-screen mode with write and tcsetattr alone. Install hooks three signals, exit and
 * terminate; the hooks go through RestoreNow, which acts only between Arm and Disarm.
 */
#include "seat/terminal_restore.h"

#include <signal.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace brenvix::terminal_restore {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kLeaveCapacity = 256;

// Plain storage a signal handler may read: written only while disarmed.
int ttyFd = -1;
termios savedSettings;
char leaveBytes[kLeaveCapacity];
std::size_t leaveLength = 0;
std::atomic<bool> armed{false};
struct sigaction previousActions[3];
bool installed = false;
std::terminate_handler previousTerminate = nullptr;

// The exchange lets one caller through per Arm, so a signal followed by exit restores once. A
// failed write drops the remaining bytes, but the settings still go back.
void RestoreNow() {
  if (!armed.exchange(false)) return;
  std::size_t done = 0;
  while (done < leaveLength) {
    ssize_t n = write(ttyFd, leaveBytes + done, leaveLength - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcsetattr(ttyFd, TCSANOW, &savedSettings);
}

void OnSignal(int signal) {
  RestoreNow();
  // The earlier action must be back before raise, or the signal would enter this handler again.
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
  }
  raise(signal);  // delivered as it would have been once this handler returns
}

void OnTerminate() {
  RestoreNow();
  if (previousTerminate) previousTerminate();
  std::abort();
}

void AppendCapability(std::string& out, const char* name) {
  char* value = tigetstr(name);
  // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no string
  // capability.
  if (value != nullptr && value != reinterpret_cast<char*>(-1)) out += value;
}

}  // namespace

void Install() {
  // An atexit hook cannot be withdrawn, so this flag stays set through Uninstall.
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    std::atexit(RestoreNow);
    atExitRegistered = true;
  }
  if (installed) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previousActions[i]);
  previousTerminate = std::set_terminate(OnTerminate);
  installed = true;
}

void Arm(int fd, const termios& saved, const std::string& leave) {
  // Disarmed first, so a signal between these assignments never restores from a half-filled copy.
  armed = false;
  ttyFd = fd;
  savedSettings = saved;
  leaveLength = std::min(leave.size(), kLeaveCapacity);
  std::memcpy(leaveBytes, leave.data(), leaveLength);
  armed = true;
}

void Disarm() { armed = false; }

void Uninstall() {
  armed = false;
  if (!installed) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previousActions[i], nullptr);
  std::set_terminate(previousTerminate);
  installed = false;
}

std::string LeaveSequence() {
  // CAN first: a signal may land in the middle of a sequence the renderer was writing.
  std::string leave = "\x18";
  AppendCapability(leave, "sgr0");
  AppendCapability(leave, "rmkx");
  AppendCapability(leave, "cnorm");
  AppendCapability(leave, "rmcup");
  return leave;
}

}  // namespace brenvix::terminal_restore
