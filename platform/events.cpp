#include "platform/events.h"

namespace brenvix {

void EventDelivery::Arm(std::function<void()> handler) {
  handler_ = std::move(handler);
  armed_.store(static_cast<bool>(handler_));
}

void EventDelivery::Raise() {
  if (!armed_.load()) return;
  pending_.store(true);
  wake_.Signal();
}

void EventDelivery::Checkpoint() {
  if (running_ || !armed_.load() || !pending_.exchange(false)) return;
  struct RunningMark {
    bool& running;
    ~RunningMark() { running = false; }
  } mark{running_};
  running_ = true;
  std::function<void()> handler = handler_;  // the handler may arm a new one while it runs
  handler();
}

}  // namespace brenvix
