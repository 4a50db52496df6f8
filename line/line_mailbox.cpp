/*
 * Passes output bytes and requests from other threads to the line's thread, using one mutex for
 * the state and an eventfd to end that thread's poll. Writers record what they want and wake the
 * thread if needed; the thread calls Woken, then collects with Take and TakeOutput. Hand-over and
 * take-back also block their caller until Answer or ThreadEnded.
 */
#include "line/line_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hw/ascii.h"
#include "text/run_error.h"

namespace brenvix {

LineMailbox::LineMailbox(bool rts, size_t wakeAtBytes) : wakeAtBytes_(wakeAtBytes), rts_(rts) {
  eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd_ < 0) {
    throw RunError(std::string("cannot set up the line: ") + std::strerror(errno));
  }
}

LineMailbox::~LineMailbox() {
  if (eventFd_ >= 0) close(eventFd_);
}

void LineMailbox::Wake() {
  // One eventfd write covers all requests until Woken clears the flag, so a run of bytes does not
  // cost a system call each.
  if (wakePending_) return;
  wakePending_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
}

void LineMailbox::PostByte(uint8_t byte, Clock::time_point now, uint32_t rate) {
  std::lock_guard lock(mutex_);
  const bool afterQuiet = quiet_.StartsBurst(now, rate);
  NoteFlowByte(byte);
  outRaw_.push_back(static_cast<char>(byte));
  if (afterQuiet) burstStart_ = true;
  // Inside its write window the thread comes back for these bytes anyway.
  if (!windowOpen_ || afterQuiet || outRaw_.size() >= wakeAtBytes_) Wake();
}

// An XOFF written while a burst is delivered can only come from the driver's handler (the main
// flow waits for the burst to end): a caller who honours it would send nothing more, so the rest
// of the burst waits for the XON.
void LineMailbox::NoteFlowByte(uint8_t byte) {
  // The hold outlives EndBurst: it ends with an XON, not with the burst. An XOFF outside a burst
  // sets no hold.
  if (byte == ascii::kXoff && bursting_) callerHeld_ = true;
  if (byte == ascii::kXon && callerHeld_) {
    callerHeld_ = false;
    Wake();
  }
}

void LineMailbox::SetDtr(bool on) {
  std::lock_guard lock(mutex_);
  if (dtr_ == on) return;
  dtr_ = on;
  dtrChanged_ = true;
  Wake();
}

void LineMailbox::SetRts(bool on) {
  std::lock_guard lock(mutex_);
  if (rts_ == on) return;
  rts_ = on;
  rtsChanged_ = true;
  Wake();
}

void LineMailbox::HangUp(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (hangUp_) return;
  hangUp_ = true;
  hangUpReason_ = reason;
  Wake();
}

void LineMailbox::HandOver(int fd, std::function<void()> onHangUp) {
  std::unique_lock lock(mutex_);
  if (threadEnded_) return;
  handOver_ = true;
  handFd_ = fd;
  onHangUp_ = std::move(onHangUp);
  WaitForAnswer(lock);
}

void LineMailbox::TakeBack() {
  std::unique_lock lock(mutex_);
  if (threadEnded_) return;
  takeBack_ = true;
  WaitForAnswer(lock);
}

// The wait releases the mutex, which the line's thread needs to collect and answer. Calling this
// on that thread itself would block forever. Tickets only grow, so ticket 3 is satisfied once
// answered_ is 3 or more.
void LineMailbox::WaitForAnswer(std::unique_lock<std::mutex>& lock) {
  const uint64_t ticket = ++requested_;
  Wake();
  done_.wait(lock, [&] { return answered_ >= ticket || threadEnded_; });
}

void LineMailbox::Stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  Wake();
}

void LineMailbox::Woken() {
  uint64_t count;
  // Read before the flag is cleared: clearing first would let this read swallow a newer wake-up. A
  // writer that skips its write in between has already stored its request, so a Take after Woken
  // finds it.
  [[maybe_unused]] ssize_t n = read(eventFd_, &count, sizeof count);
  std::lock_guard lock(mutex_);
  wakePending_ = false;
}

LineRequests LineMailbox::Take() {
  LineRequests r;
  std::lock_guard lock(mutex_);
  // Unlike the other requests, stop is not cleared, so later calls report it again.
  r.stop = stop_;
  if (hangUp_) r.hangUp = std::move(hangUpReason_);
  hangUp_ = false;
  r.dtrChanged = dtrChanged_;
  r.rtsChanged = rtsChanged_;
  dtrChanged_ = rtsChanged_ = false;
  r.dtr = dtr_;
  r.rts = rts_;
  r.handOver = handOver_;
  r.takeBack = takeBack_;
  r.handFd = handFd_;
  r.onHangUp = std::move(onHangUp_);
  handOver_ = takeBack_ = false;
  return r;
}

ProgramOutput LineMailbox::TakeOutput() {
  ProgramOutput out;
  std::lock_guard lock(mutex_);
  out.bytes.swap(outRaw_);
  out.burstStart = burstStart_;
  burstStart_ = false;
  return out;
}

void LineMailbox::Answer() {
  {
    std::lock_guard lock(mutex_);
    answered_ = requested_;
  }
  done_.notify_all();
}

bool LineMailbox::MaySleep(bool windowOpen) {
  std::lock_guard lock(mutex_);
  // Setting the window and testing for output under one lock closes the gap before sleeping: a
  // byte posted earlier makes this false, and a later one sees the new windowOpen_ and wakes
  // accordingly.
  windowOpen_ = windowOpen;
  return outRaw_.empty();
}

void LineMailbox::ThreadEnded() {
  std::lock_guard lock(mutex_);
  // Releases callers still waiting for an answer and makes later hand-overs return at once.
  threadEnded_ = true;
  done_.notify_all();
}

bool LineMailbox::Rts() {
  std::lock_guard lock(mutex_);
  return rts_;
}

bool LineMailbox::CallerHeld() {
  std::lock_guard lock(mutex_);
  return callerHeld_;
}

void LineMailbox::BeginBurst() {
  std::lock_guard lock(mutex_);
  bursting_ = true;
}

// Asked between bytes, since the driver's handler may lower RTS or send XOFF in the middle of a
// burst.
bool LineMailbox::MayDeliver() {
  std::lock_guard lock(mutex_);
  return rts_ && !callerHeld_;
}

void LineMailbox::EndBurst() {
  std::lock_guard lock(mutex_);
  bursting_ = false;
}

}  // namespace brenvix
