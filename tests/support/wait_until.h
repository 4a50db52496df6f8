#pragma once
// Waiting for a condition in tests: generous patience, so that a loaded machine makes a test slow,
// never wrong.
#include <chrono>
#include <functional>

namespace brenvix::testing {

inline constexpr auto kPatience = std::chrono::seconds(10);

// Checks `condition` every millisecond until it holds (true) or `patience` has passed (false).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::steady_clock::duration patience = kPatience);

}  // namespace brenvix::testing
