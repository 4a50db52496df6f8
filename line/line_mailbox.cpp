#include "line/line_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/run_error.h"

namespace brenvix {

LineMailbox::LineMailbox() {
  eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd < 0) {
    throw RunError(std::string("cannot set up the line: ") + std::strerror(errno));
  }
}

LineMailbox::~LineMailbox() {
  if (eventFd >= 0) close(eventFd);
}

void LineMailbox::Wake() {
  if (wakePending) return;
  wakePending = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(eventFd, &one, sizeof one);
}

LineRequests LineMailbox::Take() {
  LineRequests r;
  std::lock_guard lock(mutex);
  r.stop = stop;
  if (hangUp) r.hangUp = std::move(hangUpReason);
  hangUp = false;
  r.dtrChanged = dtrChanged;
  r.rtsChanged = rtsChanged;
  dtrChanged = rtsChanged = false;
  r.dtr = dtr;
  r.rts = rts;
  r.handOver = handOver;
  r.takeBack = takeBack;
  r.handFd = handFd;
  r.onHangUp = std::move(onHangUp);
  handOver = takeBack = false;
  return r;
}

ProgramOutput LineMailbox::TakeOutput() {
  ProgramOutput out;
  std::lock_guard lock(mutex);
  out.bytes.swap(outRaw);
  out.burstStart = burstStart;
  burstStart = false;
  return out;
}

void LineMailbox::Answer() {
  {
    std::lock_guard lock(mutex);
    answered = requested;
  }
  done.notify_all();
}

void LineMailbox::Woken() {
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(eventFd, &count, sizeof count);
  std::lock_guard lock(mutex);
  wakePending = false;
}

bool LineMailbox::SetWindowOpen(bool open) {
  std::lock_guard lock(mutex);
  windowOpen = open;
  return !outRaw.empty();
}

void LineMailbox::ThreadEnded() {
  std::lock_guard lock(mutex);
  threadEnded = true;
  done.notify_all();
}

}  // namespace brenvix
