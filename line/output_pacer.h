#pragma once
// When the program's bytes go out to the caller. Output is gathered for a short window after a
// write, so that a paced UART does not cost one system call per byte; a byte after a quiet spell
// starts a burst of its own and goes out at once. The times are passed in, so the rules can be
// tried against any clock.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brenvix {

using PacerClock = std::chrono::steady_clock;

// The program's side: tells the byte that follows a quiet spell. The quiet spell is measured
// between the program's bytes, in character times: an echo that follows the caller's key soon
// after the last screen is the start of a burst of its own and must not wait for the window
// that the screen opened.
class QuietRule {
 public:
  static constexpr int kQuietCharacters = 3;
  static constexpr int64_t kBitsPerCharacter = 10;

  // A byte the program wrote at `now` with the line at `rate` bits per second: true when it
  // starts a burst.
  bool StartsBurst(PacerClock::time_point now, uint32_t rate);

 private:
  PacerClock::time_point lastByte_{};
};

// The line's side: whether to write what is queued now, and when the write window closes.
class OutputPacer {
 public:
  static constexpr auto kWriteInterval = std::chrono::milliseconds(4);
  // This much queued goes out without waiting for the window.
  static constexpr size_t kWriteBatch = 4096;

  // What is queued now begins with a burst's first byte: it goes out without waiting.
  void BurstStarted() { burstStart_ = true; }
  bool WriteNow(PacerClock::time_point now, size_t queued) const;
  // The window a write opens closes here; until then more output is gathered.
  PacerClock::time_point WindowEnd() const { return lastWrite_ + kWriteInterval; }
  bool WindowOpen(PacerClock::time_point now) const { return now < WindowEnd(); }
  void Wrote(PacerClock::time_point now);

 private:
  PacerClock::time_point lastWrite_{};
  bool burstStart_ = false;
};

}  // namespace brenvix
