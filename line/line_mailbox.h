#pragma once
// What the UART's threads (and whoever hangs up or hands the line over) leave for the line's
// thread: the program's outgoing bytes, DTR/RTS changes, a hang-up, hand-over and take-back
// tickets. Writers fill it under `mutex` and wake the thread; the thread collects with Take().
#include <condition_variable>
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

struct LineMailbox {
  LineMailbox();  // throws RunError
  ~LineMailbox();
  LineMailbox(const LineMailbox&) = delete;
  LineMailbox& operator=(const LineMailbox&) = delete;

  // With `mutex` held: the line's thread looks again soon.
  void Wake();

  // The line's thread.
  LineRequests Take();
  ProgramOutput TakeOutput();
  void Answer();  // every hand-over ticket so far is done
  void Woken();   // the wake-up was seen
  // Whether the thread comes back on its own within the write window; true when output
  // arrived meanwhile and the thread should not sleep.
  bool SetWindowOpen(bool open);
  void ThreadEnded();

  std::mutex mutex;
  std::condition_variable done;
  int eventFd = -1;
  bool wakePending = false;
  bool windowOpen = false;  // the thread comes back on its own within the write window
  std::string outRaw;
  QuietRule quiet;
  bool burstStart = false;  // outRaw begins after a quiet spell: write it without waiting
  bool dtr = true, rts = true;
  bool dtrChanged = false, rtsChanged = false;
  bool stop = false;
  bool hangUp = false;
  std::string hangUpReason;
  bool threadEnded = false;
  // Hand-over requests, answered in order.
  bool handOver = false, takeBack = false;
  int handFd = -1;
  std::function<void()> onHangUp;
  uint64_t requested = 0, answered = 0;
  bool bursting = false;    // the line's thread is handing a burst to the UART
  bool callerHeld = false;  // the driver's handler sent XOFF: the caller would stop sending
};

}  // namespace brenvix
