#include "line/line_terminal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace brenvix::line_terminal {
namespace {

// Four COM ports, each with at most an input and an output terminal.
constexpr int kSlots = 8;

struct Slot {
  std::atomic<int> fd{-1};  // -1: free; set only once `saved` is written
  termios saved{};
};

Slot slots[kSlots];
std::mutex taking;  // TakeRaw and GiveBack; a signal handler only reads

void Restore(const Slot& slot, int fd) {
  termios settings = slot.saved;
  // A serial line whose DTR the driver keeps raised must not drop it when the device closes:
  // whether the close hangs up stays as the line left it.
  termios now{};
  if (tcgetattr(fd, &now) == 0) {
    settings.c_cflag = (settings.c_cflag & ~HUPCL) | (now.c_cflag & HUPCL);
  }
  tcsetattr(fd, TCSANOW, &settings);
}

void MakeRaw(termios& settings) {
  cfmakeraw(&settings);
  settings.c_iflag &= ~(IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

}  // namespace

bool TakeRaw(int fd, const std::function<void(termios&)>& adjust) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return false;
  std::lock_guard<std::mutex> lock(taking);
  static const bool atExit = std::atexit(GiveBackAll) == 0;
  (void)atExit;
  Slot* free = nullptr;
  bool kept = false;  // taken before: its first settings stay the ones to give back
  for (Slot& slot : slots) {
    if (slot.fd == fd) kept = true;
    if (free == nullptr && slot.fd == -1) free = &slot;
  }
  if (!kept && free == nullptr) {
    errno = EMFILE;
    return false;
  }
  termios raw = saved;
  MakeRaw(raw);
  if (adjust) adjust(raw);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return false;
  if (!kept) {
    free->saved = saved;
    free->fd = fd;
  }
  return true;
}

void GiveBack(int fd) {
  std::lock_guard<std::mutex> lock(taking);
  for (Slot& slot : slots) {
    if (slot.fd != fd) continue;
    Restore(slot, fd);
    slot.fd = -1;
  }
}

void GiveBackAll() {
  const int savedErrno = errno;
  for (int i = kSlots - 1; i >= 0; --i) {  // the latest first, should one terminal be in two
    Slot& slot = slots[i];
    const int fd = slot.fd.exchange(-1);
    if (fd >= 0) Restore(slot, fd);
  }
  errno = savedErrno;
}

}  // namespace brenvix::line_terminal
