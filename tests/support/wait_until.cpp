/*
 * Polls a condition, testing it before the clock, so even zero patience gives it one look; sleeps
 * 1 ms between looks.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace brenvix::testing {

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::steady_clock::duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace brenvix::testing
