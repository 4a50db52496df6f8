#pragma once
// How long a caller may type nothing before the line hangs up on them. The times are passed in,
// so the rule can be tried against any clock.
#include <chrono>
#include <string>

namespace brenvix {

class IdleLimit {
 public:
  using Clock = std::chrono::steady_clock;

  IdleLimit() = default;  // no limit
  explicit IdleLimit(double minutes);

  bool Set() const { return limit_ > Clock::duration::zero(); }
  // A key from the caller, or the line back from a launched program: the wait starts again.
  void Restart(Clock::time_point now) { lastKey_ = now; }
  // When the caller is hung up, unless a key comes first; max() with no limit.
  Clock::time_point Deadline() const;
  bool Passed(Clock::time_point now) const { return Set() && now >= Deadline(); }
  // The hang-up's reason, for the log.
  const std::string& Reason() const { return reason_; }

 private:
  Clock::duration limit_{};
  Clock::time_point lastKey_{};
  std::string reason_;
};

}  // namespace brenvix
