#pragma once
// SIGHUP and SIGTERM during a visit: the handler only writes the signal's number into a pipe, and
// a thread of our own hears it and tells the visit, which then ends through its normal path (a
// hang-up is a lost carrier). Installed for the visit alone; the signals act as before it and
// after.
#include <functional>
#include <thread>

namespace brenvix {

class SignalWatch {
 public:
  // onSignal runs on the watch's thread, once per signal received.
  explicit SignalWatch(std::function<void(int signal)> onSignal);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  void Run();

  std::function<void(int)> onSignal_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace brenvix
