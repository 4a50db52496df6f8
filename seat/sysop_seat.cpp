/*
 * Keeps the sysop's view of the node in one status record and applies the sysop's own keys to it.
 * The program's screens, visit changes and typed keys update the record under one mutex, and
 * Changed then passes it to the status row and the console server. Time granted or taken adds up
 * in a running total that ExtraMinutes hands out; the part not yet handed out is added to the
 * cycle's minutes for display.
 */
#include "seat/sysop_seat.h"

#include <cmath>
#include <string>

#include "seat/console_server.h"
#include "seat/sysop_keys.h"
#include "text/text.h"

namespace brenvix {

SysopSeat::SysopSeat(SysopSeatSetup setup) : setup_(std::move(setup)) {}

void SysopSeat::VisitBegins(const std::string& peer) {
  std::lock_guard lock(mutex_);
  status_.connectedSince = setup_.now();
  status_.peer = peer;
  if (status_.screen == kWaitingScreen) status_.screen.clear();
  Changed();
}

void SysopSeat::WaitingForACaller() {
  std::lock_guard lock(mutex_);
  status_.screen = kWaitingScreen;
  Changed();
}

void SysopSeat::SetServer(ConsoleServer* server) {
  std::lock_guard lock(mutex_);
  server_ = server;
  Changed();
}

void SysopSeat::VisitEnds() { ReportDroppedKeys(true); }

// A sysop key stops here and never reaches the keyboard. With no keyboard the key is ignored, not
// counted as dropped.
void SysopSeat::Key(const std::string& key) {
  if (TakeSysopKey(key) || !setup_.keyboard) return;
  if (!setup_.keyboard->Type(key)) {
    std::lock_guard lock(mutex_);
    ++droppedKeys_;
    return;
  }
  // A run of lost keys is over once one fits again: one line for the whole run, and at most
  // one a while, however a flood alternates with the program taking keys.
  ReportDroppedKeys(false);
}

void SysopSeat::ReportDroppedKeys(bool now) {
  long dropped = 0;
  {
    std::lock_guard lock(mutex_);
    const int64_t time = setup_.now ? setup_.now() : 0;
    if (droppedKeys_ == 0 || (!now && time - droppedReportedAt_ < kDroppedKeysEvery)) return;
    // Count and time are taken together under the lock, so two threads cannot report the same keys
    // twice.
    dropped = droppedKeys_;
    droppedKeys_ = 0;
    droppedReportedAt_ = time;
  }
  if (setup_.log) setup_.log("local keys dropped: " + std::to_string(dropped));
}

bool SysopSeat::TakeSysopKey(const std::string& key) {
  const SysopKey what = SysopKeyFor(key);
  if (what == SysopKey::kNone) return false;
  std::string event;
  {
    std::lock_guard lock(mutex_);
    switch (what) {
      case SysopKey::kHangUp:
        status_.sysopNote = "hung up by the sysop";
        event = "sysop: hung the caller up";
        break;
      case SysopKey::kMoreTime:
      case SysopKey::kLessTime: {
        const float step = what == SysopKey::kMoreTime ? kSysopMinutesStep : -kSysopMinutesStep;
        extra_ += step;
        if (haveMinutes_) {
          // Only steps since the last ExtraMinutes call are added: with 30 cycle minutes, 5 extra
          // handed out and 10 now in total, 35 are left.
          const double left = cycleMinutes_ + (extra_ - extraAtCycle_);
          status_.minutesLeft = WholeMinutesText(left);
          // An existing stamp stays, as a new one would restart the count without deducting the
          // time already passed.
          status_.minutesAt = status_.minutesAt == 0 ? setup_.now() : status_.minutesAt;
        }
        status_.sysopNote =
            std::string(step > 0 ? "+" : "") + std::to_string(static_cast<int>(step)) + " minutes";
        event = "sysop: " + status_.sysopNote + " for the caller (" +
                std::to_string(static_cast<int>(extra_)) + " in all)";
        break;
      }
      case SysopKey::kHelp:
        status_.sysopNote = status_.sysopNote == kSysopHelpLine ? "" : kSysopHelpLine;
        break;
      case SysopKey::kNone:
        break;
    }
    Changed();
  }
  // Callbacks run after the lock is released, so a slow one does not block the seat.
  if (!event.empty() && setup_.log) setup_.log(event);
  if (what == SysopKey::kHangUp && setup_.hangUp) setup_.hangUp();
  return true;
}

void SysopSeat::Screen(const std::string& screen, const CycleState& cycle) {
  std::lock_guard lock(mutex_);
  status_.screen = screen;
  status_.caller = cycle.caller.CallerName;
  status_.location = cycle.caller.CallerDetail;
  // Empty text keeps the last known figure.
  if (!cycle.caller.MinutesLeft.empty()) {
    try {
      cycleMinutes_ = TextToNumber(cycle.caller.MinutesLeft);
      haveMinutes_ = true;
    } catch (const std::exception&) {
      haveMinutes_ = false;
    }
  }
  if (haveMinutes_ && screen == "marquee") {
    // A new cycle has charged the minutes: they count from now.
    status_.minutesLeft = WholeMinutesText(cycleMinutes_ + (extra_ - extraAtCycle_));
    status_.minutesAt = setup_.now();
  }
  Changed();
}

float SysopSeat::ExtraMinutes() {
  std::lock_guard lock(mutex_);
  extraAtCycle_ = extra_;
  return extra_;
}

NodeStatus SysopSeat::Status() {
  std::lock_guard lock(mutex_);
  return status_;
}

// Call with mutex_ held. Publish takes the server's mutex inside it, so code holding that one must
// not call into the seat.
void SysopSeat::Changed() {
  if (setup_.showRow) setup_.showRow(StatusRowText(status_, setup_.now()));
  if (server_) server_->Publish(status_);
}

}  // namespace brenvix
