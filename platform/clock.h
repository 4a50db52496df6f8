#pragma once
// The PC's clock. The time of day is the host's; the date is the PC's own, the host's date moved
// by a number of days that SetDate chooses, so that setting the date never touches the host.
#include <ctime>

#include "platform/platform.h"

namespace brenvix {

// The host's local time, for a platform set up without a clock of its own.
LocalTime HostLocalTime();
// The host's local time at a moment (hundredths 0).
LocalTime HostLocalTimeAt(std::time_t seconds);

class PcClock {
 public:
  explicit PcClock(TimeSource source);

  // "hh:mm:ss"; hundredths of 50 or more carry into the next second, so the last half second
  // of a day reads "24:00:00".
  Text TimeText() const;
  // "mm-dd-yyyy" of the PC's date.
  Text DateText() const;
  // Takes "mm-dd-yyyy" (a slash may stand for each dash); a malformed text or a date DOS cannot
  // hold (before 1980, after 2099) raises "Illegal function call".
  void SetDate(const Text& date);
  // The PC's date with the host's time of day.
  LocalTime Now() const;

 private:
  TimeSource source_;
  int dayOffset_ = 0;
};

}  // namespace brenvix
