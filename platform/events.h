#pragma once
// The one asynchronous event (carrier lost). Raising only marks it, from any thread; the main
// flow runs the handler at its next checkpoint, never inside a step and never twice at once.
#include <atomic>
#include <functional>

#include "pc/wakeup.h"

namespace brenvix {

class EventDelivery {
 public:
  explicit EventDelivery(WakeUp& wake) : wake_(wake) {}

  // Registers the handler and enables delivery. Main flow only.
  void Arm(std::function<void()> handler);
  // Thread-safe. Lost while delivery is not armed; wakes a waiting loop otherwise.
  void Raise();
  // Runs the handler when the event is pending, armed and no handler is running. The handler's
  // exception (its usual way out) passes through, and the handler counts as finished.
  void Checkpoint();
  // True when a raise waits for the next checkpoint.
  bool Pending() const { return pending_.load(); }

 private:
  WakeUp& wake_;
  std::function<void()> handler_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> pending_{false};
  bool running_ = false;
};

}  // namespace brenvix
