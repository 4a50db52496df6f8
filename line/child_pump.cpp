#include "line/child_pump.h"

#include <unistd.h>

#include <cerrno>

namespace brenvix {
namespace {

constexpr size_t kReadChunk = 4096;

}  // namespace

void ChildPump::HandOver(int fd, std::function<void()> onHangUp, bool callerConnected) {
  handedOver_ = true;
  fd_ = fd;
  ended_ = false;
  onHangUp_ = std::move(onHangUp);
  if (!callerConnected && onHangUp_) onHangUp_();
}

void ChildPump::TakeBack(const ToCaller& toCaller) {
  // What the program wrote before it ended still goes to the caller.
  char buffer[kReadChunk];
  while (fd_ >= 0 && !ended_) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      toCaller(buffer, static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  handedOver_ = false;
  fd_ = -1;
  ended_ = false;
  onHangUp_ = nullptr;
  toChild_.Clear();
}

void ChildPump::CallerHungUp() {
  if (handedOver_ && onHangUp_) onHangUp_();
}

void ChildPump::OnReadable(const ToCaller& toCaller) {
  char buffer[kReadChunk];
  ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    toCaller(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    ended_ = true;  // a pty answers EIO once the program has closed its side
  }
}

void ChildPump::OnWritable() {
  if (!WriteSome(fd_, toChild_)) toChild_.Clear();
}

}  // namespace brenvix
