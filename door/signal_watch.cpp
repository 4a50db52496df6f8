/*
 * Carries signals out of handler context: OnSignal writes a byte to a pipe, and Run, on its own
 * thread, reads it and calls onSignal_. The handler sees only file-level state, so one SignalWatch
 * may exist at a time.
 */
#include "door/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/run_error.h"

namespace brenvix {
namespace {

constexpr int kSignals[] = {SIGHUP, SIGTERM};
// No signal is numbered 0, so the stop byte cannot be mistaken for one.
constexpr unsigned char kStop = 0;

// Written only while no handler of ours is installed.
int writeEnd = -1;
struct sigaction previous[2];

void OnSignal(int signal) {
  // write may change errno under the code the signal interrupted.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

SignalWatch::SignalWatch(std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw RunError(std::string("cannot watch for signals: ") + std::strerror(errno));
  }
  // Set before the handlers go in, so OnSignal finds an open pipe.
  writeEnd = pipe_[1];
  thread_ = std::thread([this] { Run(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &previous[i]);
}

SignalWatch::~SignalWatch() {
  // Handlers are restored first, then the stop byte wakes the endless poll; the pipe closes only
  // after the join.
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &previous[i], nullptr);
  [[maybe_unused]] ssize_t n = write(pipe_[1], &kStop, 1);
  thread_.join();
  close(pipe_[0]);
  close(pipe_[1]);
  writeEnd = -1;
}

void SignalWatch::Run() {
  while (true) {
    pollfd in{pipe_[0], POLLIN, 0};
    if (poll(&in, 1, -1) < 0) continue;
    unsigned char bytes[16];
    ssize_t n = read(pipe_[0], bytes, sizeof bytes);
    // Signals queued ahead of the stop byte are still delivered; a failed read skips the loop.
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == kStop) return;
      onSignal_(bytes[i]);
    }
  }
}

}  // namespace brenvix
