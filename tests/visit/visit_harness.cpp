/*
 * Runs a whole visit on its own thread against a temporary directory and an emulated PC, with the
 * clock, launches and idle waits answered by callbacks into the harness. A test writes the node's
 * files, queues keys, calls Start, plays the caller and waits for the end. The log, launches,
 * clock and outcome are each guarded by a mutex, because the test reads them while the visit runs.
 */
#include "visit_harness.h"

#include <unistd.h>

#include <sstream>

namespace brenvix::testing {

// Every line starts as filler and is then replaced by its number, so `lines` below 19 leaves out
// the minutes, and below 11 the location too.
std::string DoorSys(const std::string& portLine, const std::string& speed,
                    const std::string& minutes, const std::string& name, const std::string& detail,
                    int lines) {
  std::string out;
  for (int n = 1; n <= lines; ++n) {
    std::string line = "filler" + std::to_string(n);
    if (n == 1) line = portLine;
    if (n == 2) line = speed;
    if (n == 10) line = name;
    if (n == 11) line = detail;
    if (n == 19) line = minutes;
    out += line + "\r\n";
  }
  return out;
}

VisitHarness::VisitHarness(int comNumber, bool keyboard, Pauses pauses) : comNumber_(comNumber) {
  // The clock stands still here until SetTime or SetDate moves it. It is set before the platform
  // is built, whose clock callback reads it.
  now_ = LocalTime{2026, 12, 22, 10, 0, 0, 0};
  PlatformSetup setup;
  setup.nodeDirectory = node_.path();
  setup.clock = [this] { return Now(); };
  setup.launcher = [this](const LaunchRequest& request) {
    {
      std::lock_guard lock(launchMutex_);
      launches_.push_back(request);
    }
    // Runs after the lock is released, so a hook may call Launches() itself without deadlocking on
    // launchMutex_.
    if (onLaunch) onLaunch(request);
    return 0;
  };
  setup.consoleRedirected = true;
  setup.keyboardAttached = keyboard;
  // The input routines rest here; the harness sees them waiting and knows the line is flushed.
  setup.idleWaiter = [this](WakeUp& wake, uint64_t seen) {
    {
      std::lock_guard lock(idleMutex_);
      idleWaiting_ = true;
    }
    idleChanged_.notify_all();
    wake.WaitPast(seen);
    std::lock_guard lock(idleMutex_);
    idleWaiting_ = false;
  };
  // A pause passes at once: these tests read the bytes and the files a visit leaves, not how long
  // a screen stood (the pause itself is tried in tests/platform).
  if (pauses == Pauses::kAtOnce) {
    setup.pauser = [this](int seconds) {
      std::lock_guard lock(clockMutex_);
      pausedSeconds_ += seconds;
    };
  }
  platform_ = std::make_unique<Platform>(std::move(setup));
  // Takes the address of the platform's wake-up, so the platform is built first; being the earlier
  // member, it is also destroyed later.
  machine_ = std::make_unique<PcMachine>(std::array<uint32_t, 4>{38400, 38400, 38400, 38400},
                                         &platform_->Wake());
  Uart8250& com1 = machine_->Com(comNumber_);
  com1.SetPacing(false);
  com1.Attach(&caller_);
  com1.SetCts(true);
  com1.SetDsr(true);
  com1.SetCarrier(true);
  com_.hardware = machine_.get();
  com_.eventRaise = [this] { platform_->EventRaise(); };
}

VisitHarness::~VisitHarness() {
  if (visit_.joinable()) {
    if (!WaitForEnd()) {
      // A visit that hangs would keep the test program alive: end it the way a hang-up does.
      CallerHangsUp();
      WaitForEnd();
    }
    // Destroying a std::thread that is still joinable calls std::terminate, which would take the
    // whole test program down.
    if (visit_.joinable()) visit_.detach();
  }
  // caller_ is declared after machine_ and so is destroyed first; unplugging it here keeps the
  // UART from pointing at a dead line.
  machine_->Com(comNumber_).Attach(nullptr);
}

void VisitHarness::WriteFile(const std::string& relative, const std::string& bytes) {
  node_.Write(relative, bytes);
}

std::string VisitHarness::ReadFile(const std::string& relative) const {
  return node_.Read(relative);
}

bool VisitHarness::Exists(const std::string& relative) const { return node_.Has(relative); }

void VisitHarness::WriteNode(const std::string& doorSys, const NodeFiles& files) {
  WriteFile("brenvix.cfg", files.brenvixCfg);
  WriteFile("bbsnum.cfg", files.bbsnumCfg);
  WriteFile("screen1.ans", files.screen1);
  for (int n = 1; n <= 4; ++n) WriteFile("scr" + std::to_string(n) + ".ans", files.scr);
  WriteFile("bbs/door.sys", doorSys);
}

void VisitHarness::SetTime(int hour, int minute, int second) {
  std::lock_guard lock(clockMutex_);
  now_.hour = hour;
  now_.minute = minute;
  now_.second = second;
}

void VisitHarness::SetDate(int year, int month, int day) {
  std::lock_guard lock(clockMutex_);
  now_.year = year;
  now_.month = month;
  now_.day = day;
}

int VisitHarness::PausedSeconds() const {
  std::lock_guard lock(clockMutex_);
  return pausedSeconds_;
}

LocalTime VisitHarness::Now() const {
  std::lock_guard lock(clockMutex_);
  return now_;
}

void VisitHarness::Keys(const std::vector<std::string>& keys) {
  for (const auto& key : keys) platform_->Keys().Push(key);
}

void VisitHarness::CallerSendsNow(const std::string& bytes) {
  // ASSERT_TRUE returns from this function at the first byte not taken within ten seconds and
  // leaves the rest unsent; the script's Runner notices through HasFatalFailure.
  for (unsigned char b : bytes) {
    ASSERT_TRUE(machine_->Com(comNumber_).ReceiveByte(b, std::chrono::seconds(10)));
  }
}

void VisitHarness::WaitUntilPolling() {
  std::unique_lock lock(idleMutex_);
  ASSERT_TRUE(idleChanged_.wait_for(lock, kPatience, [this] { return idleWaiting_; }))
      << "the input routine never came to wait";
}

void VisitHarness::CallerHangsUp() { machine_->Com(comNumber_).SetCarrier(false); }

void VisitHarness::Start() {
  visit_ = std::thread([this] {
    VisitHooks hooks;
    hooks.log = [this](const std::string& event) {
      std::lock_guard lock(logMutex_);
      log_.push_back(event);
    };
    VisitOutcome outcome = RunVisit(*platform_, com_, hooks, settings);
    {
      // The outcome and the flag change under one lock, so whoever sees ended_ true also finds the
      // outcome filled in.
      std::lock_guard lock(endMutex_);
      outcome_ = std::move(outcome);
      ended_ = true;
    }
    endChanged_.notify_all();
  });
}

bool VisitHarness::WaitForEnd() {
  {
    std::unique_lock lock(endMutex_);
    if (!endChanged_.wait_for(lock, kPatience, [this] { return ended_; })) return false;
  }
  // A call that timed out leaves the thread unjoined, so waiting again is possible; after a join
  // the check lets later calls return true at once.
  if (visit_.joinable()) visit_.join();
  return true;
}

std::vector<LaunchRequest> VisitHarness::Launches() {
  std::lock_guard lock(launchMutex_);
  return launches_;
}

std::string VisitHarness::ScreenRow(int row) {
  // One snapshot is held for the whole loop, so the row is not mixed from two moments. Rows count
  // from 1: row 1 is cells[0].
  const ScreenImage image = Screen();
  std::string out;
  for (const Cell& cell : image.cells[row - 1]) out += static_cast<char>(cell.ch);
  return out;
}

std::vector<std::string> VisitHarness::Log() {
  std::lock_guard lock(logMutex_);
  return log_;
}

}  // namespace brenvix::testing
