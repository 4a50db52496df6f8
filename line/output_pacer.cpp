/*
 * Decides when output is written at once and when it is gathered, from times passed in.
 */
#include "line/output_pacer.h"

#include <algorithm>

namespace brenvix {

bool QuietRule::StartsBurst(PacerClock::time_point now, uint32_t rate) {
  // At 9600 bps this is 30 bits, 3.125 ms; a rate of 0 counts as 1.
  const auto quiet = std::chrono::nanoseconds(kQuietCharacters * kBitsPerCharacter * 1'000'000'000 /
                                              std::max<int64_t>(rate, 1));
  const bool afterQuiet = now - lastByte_ > quiet;
  lastByte_ = now;
  return afterQuiet;
}

bool OutputPacer::WriteNow(PacerClock::time_point now, size_t queued) const {
  return queued > 0 && (now >= WindowEnd() || queued >= kWriteBatch || burstStart_);
}

void OutputPacer::Wrote(PacerClock::time_point now) {
  lastWrite_ = now;
  burstStart_ = false;
}

}  // namespace brenvix
