#pragma once
// What the UART's threads (and whoever hangs up or hands the line over) leave for the line's
// thread: the program's outgoing bytes, DTR/RTS changes, a hang-up, hand-over and take-back
// tickets. Writers call the verbs below, each under the one lock; the line's thread collects
// with Take() and TakeOutput(). A writer wakes the thread only when it would not come back on
// its own soon enough, so that a door waiting at a menu costs no wake-ups.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "line/output_pacer.h"

namespace brenvix {

// One collection of what was asked for since the last one.
struct LineRequests {
  bool stop = false;
  bool dtr = true, rts = true;
  bool dtrChanged = false, rtsChanged = false;
  std::optional<std::string> hangUp;  // why
  bool handOver = false, takeBack = false;
  int handFd = -1;
  std::function<void()> onHangUp;
};

// The program's bytes collected at once; burstStart: they begin after a quiet spell.
struct ProgramOutput {
  std::string bytes;
  bool burstStart = false;
};

class LineMailbox {
 public:
  using Clock = std::chrono::steady_clock;

  // DTR starts raised and RTS as the driver has it; this much output waiting wakes the line's
  // thread even inside its write window. Throws RunError.
  LineMailbox(bool rts, size_t wakeAtBytes);
  ~LineMailbox();
  LineMailbox(const LineMailbox&) = delete;
  LineMailbox& operator=(const LineMailbox&) = delete;

  // Writers: the UART (the main flow, or the driver's handler while a burst is delivered) and
  // whoever ends or lends the line.
  // One byte the program wrote at `now` with the line at `rate` bits per second.
  void PostByte(uint8_t byte, Clock::time_point now, uint32_t rate);
  void SetDtr(bool on);
  void SetRts(bool on);
  // The first reason stands until the line's thread takes it.
  void HangUp(const std::string& reason);
  // Both return once the line's thread has done it, or at once when it has ended.
  void HandOver(int fd, std::function<void()> onHangUp);
  void TakeBack();
  void Stop();

  // The line's thread.
  int WakeFd() const { return eventFd_; }
  void Woken();  // WakeFd() was readable: the wake-up is seen
  LineRequests Take();
  ProgramOutput TakeOutput();
  void Answer();  // every hand-over ticket so far is done
  // Before the thread sleeps: whether it comes back on its own within the write window (then
  // the program's bytes need not wake it). False when output arrived meanwhile: no sleep then.
  bool MaySleep(bool windowOpen);
  void ThreadEnded();
  bool Rts();
  // The driver's handler sent XOFF during a burst: the caller would stop sending.
  bool CallerHeld();
  // Around handing a burst to the UART; MayDeliver tells whether the next byte may follow.
  void BeginBurst();
  bool MayDeliver();
  void EndBurst();

 private:
  // With mutex_ held.
  void Wake();
  void NoteFlowByte(uint8_t byte);
  void WaitForAnswer(std::unique_lock<std::mutex>& lock);

  const size_t wakeAtBytes_;
  std::mutex mutex_;
  std::condition_variable done_;
  int eventFd_ = -1;
  bool wakePending_ = false;  // written by every waker, cleared by the line's thread

  // Written by the UART's side (PostByte, SetDtr, SetRts), taken by the line's thread.
  std::string outRaw_;
  QuietRule quiet_;
  bool burstStart_ = false;  // outRaw_ begins after a quiet spell: write it without waiting
  bool dtr_ = true, rts_ = true;
  bool dtrChanged_ = false, rtsChanged_ = false;
  // Written by the driver's handler (PostByte) and the line's thread (bursts).
  bool bursting_ = false;    // the line's thread is handing a burst to the UART
  bool callerHeld_ = false;  // the driver's handler sent XOFF: the caller would stop sending
  // Written by whoever ends or lends the line, taken by the line's thread.
  bool stop_ = false;
  bool hangUp_ = false;
  std::string hangUpReason_;
  bool handOver_ = false, takeBack_ = false;  // answered in order
  int handFd_ = -1;
  std::function<void()> onHangUp_;
  uint64_t requested_ = 0;
  // Written by the line's thread.
  uint64_t answered_ = 0;
  bool windowOpen_ = false;  // the thread comes back on its own within the write window
  bool threadEnded_ = false;
};

}  // namespace brenvix
