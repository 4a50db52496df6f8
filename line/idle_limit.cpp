/*
 * Turns minutes into a clock duration and a log reason; the deadline follows the last restart.
 */
#include "line/idle_limit.h"

#include <sstream>

namespace brenvix {

IdleLimit::IdleLimit(double minutes) {
  // limit_ stays zero, so Set() is false.
  if (minutes <= 0) return;
  limit_ = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::ratio<60>>(minutes));
  std::ostringstream text;
  text << minutes;
  reason_ = "no key from the caller for " + text.str() + " minutes; hung up";
}

IdleLimit::Clock::time_point IdleLimit::Deadline() const {
  return Set() ? lastKey_ + limit_ : Clock::time_point::max();
}

}  // namespace brenvix
