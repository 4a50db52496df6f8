#pragma once
// The caller's byte streams while a launched program has the line: the caller's bytes queue for
// the program's descriptor (a pty), and what the program writes goes to the caller. Owned by
// the line's thread.
#include <cstddef>
#include <functional>

#include "line/byte_queue.h"

namespace brenvix {

class ChildPump {
 public:
  // The caller's bytes queued beyond this are not read from the line until the program reads.
  static constexpr size_t kInputCap = 1 << 16;
  using ToCaller = std::function<void(const char* bytes, size_t size)>;

  bool HandedOver() const { return handedOver_; }
  int Fd() const { return fd_; }
  ByteQueue& ToChild() { return toChild_; }
  bool HasRoom() const { return toChild_.size() < kInputCap; }

  // From now on the caller's bytes go to fd. onHangUp runs when the caller hangs up meanwhile,
  // at once when the caller has gone already.
  void HandOver(int fd, std::function<void()> onHangUp, bool callerConnected);
  // Sends what the program has already written, then forgets it.
  void TakeBack(const ToCaller& toCaller);
  void CallerHungUp();
  void DropInput() { toChild_.Clear(); }

  // What to watch: the program's output (while the caller's side has room) and its input.
  bool WantsRead(bool outputRoom) const { return handedOver_ && fd_ >= 0 && !ended_ && outputRoom; }
  bool WantsWrite() const { return handedOver_ && fd_ >= 0 && !toChild_.empty(); }
  void OnReadable(const ToCaller& toCaller);
  void OnWritable();

 private:
  bool handedOver_ = false;
  int fd_ = -1;
  bool ended_ = false;
  std::function<void()> onHangUp_;
  ByteQueue toChild_;
};

}  // namespace brenvix
