#pragma once
// One wake-up that a key, a delivered interrupt, a carrier change or sysop input signals, so that
// a loop with nothing to do can block instead of spinning.
//
// A loop that waits takes the generation before it looks for work and, finding none, waits past
// that generation: a signal given between the look and the wait is never lost. WaitFor is the
// older form, a kept flag that one wait takes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace brenvix {

class WakeUp {
 public:
  void Signal() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
      ++generation_;
    }
    condition_.notify_all();
  }
  // Returns at once when a signal is pending (and takes it), else after one or the timeout.
  bool WaitFor(std::chrono::microseconds timeout) {
    std::unique_lock lock(mutex_);
    bool woken = condition_.wait_for(lock, timeout, [this] { return pending_; });
    pending_ = false;
    return woken;
  }

  uint64_t Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  // Blocks, without a time limit, until a signal comes after generation `seen` was taken.
  void WaitPast(uint64_t seen) {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] { return generation_ != seen; });
  }
  // As WaitPast, but no later than `deadline`; false when the deadline came first.
  bool WaitPastUntil(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return condition_.wait_until(lock, deadline, [&] { return generation_ != seen; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  bool pending_ = false;
  uint64_t generation_ = 0;
};

}  // namespace brenvix
