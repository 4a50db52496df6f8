/*
 * Drives a serial device's modem lines and speed through ioctl and termios, doing nothing to the
 * device unless it was marked present.
 */
#include "line/modem_lines.h"

#include <sys/ioctl.h>
#include <termios.h>

#include "line/line_endpoint.h"

namespace brenvix {
namespace {

void SetLine(int fd, int bit, bool on) { ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit); }

}  // namespace

void ModemLines::SetDtr(bool on) const {
  if (present_) SetLine(fd_, TIOCM_DTR, on);
}

void ModemLines::SetRts(bool on) const {
  if (present_) SetLine(fd_, TIOCM_RTS, on);
}

bool ModemLines::Read(Inputs& inputs) const {
  if (!present_) return false;
  int lines = 0;
  // On failure inputs keeps what the caller had in it.
  if (ioctl(fd_, TIOCMGET, &lines) != 0) return false;
  inputs.dcd = (lines & TIOCM_CAR) != 0;
  inputs.cts = (lines & TIOCM_CTS) != 0;
  return true;
}

void ModemLines::FollowRate(uint32_t rate) {
  unsigned speed = 0;
  // A rate without a constant leaves rate_ alone, so the last usable one still counts as set.
  if (!present_ || rate == rate_ || !TtySpeedFor(rate, speed)) return;
  termios settings{};
  if (tcgetattr(fd_, &settings) == 0) {
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    // TCSADRAIN lets bytes already written leave at the old speed first.
    tcsetattr(fd_, TCSADRAIN, &settings);
  }
  rate_ = rate;
}

bool ModemLines::PollDue(Clock::time_point now) {
  if (now < nextPoll_) return false;
  // Counted from now, so a late poll is not followed by a run of catch-up polls.
  nextPoll_ = now + kPollInterval;
  return true;
}

}  // namespace brenvix
