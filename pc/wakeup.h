#pragma once
// One wake-up that a key, a delivered interrupt or a carrier change signals, so that an idle
// polling loop can block briefly instead of spinning. A signal given while nobody waits is kept.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brenvix {

class WakeUp {
 public:
  void Signal() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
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

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool pending_ = false;
};

}  // namespace brenvix
