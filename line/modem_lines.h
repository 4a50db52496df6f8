#pragma once
// A serial device's real modem lines: DTR and RTS set as the driver sets them, DCD and CTS read
// every so often, and the device's speed following the divisor latch the driver programs.
// Owned by the line's thread.
#include <chrono>
#include <cstdint>

namespace brenvix {

class ModemLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPollInterval = std::chrono::milliseconds(200);

  ModemLines() = default;
  // present: fd is a device with modem-control lines; otherwise every call does nothing.
  ModemLines(int fd, bool present) : fd_(fd), present_(present) {}
  bool Present() const { return present_; }
  // The rate the device was opened at.
  void SetOpenRate(uint32_t rate) { rate_ = rate; }

  void SetDtr(bool on) const;
  void SetRts(bool on) const;
  struct Inputs {
    bool dcd = true;
    bool cts = true;
  };
  // False when the device does not answer.
  bool Read(Inputs& inputs) const;
  // The device follows a rate the driver has programmed (a rate it has no speed for is left).
  void FollowRate(uint32_t rate);

  // True when the lines are due to be read at `now`; the next time is then set.
  bool PollDue(Clock::time_point now);
  Clock::time_point NextPoll() const { return nextPoll_; }

 private:
  int fd_ = -1;
  bool present_ = false;
  uint32_t rate_ = 0;
  Clock::time_point nextPoll_{};
};

}  // namespace brenvix
