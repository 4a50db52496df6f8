#include "pc/uart8250.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "hw/ns8250.h"

namespace brenvix {

namespace {

using namespace ns8250;
using Clock = std::chrono::steady_clock;

// Start bit, 8 data bits, stop bit.
constexpr int kBitsPerCharacter = 10;
// A driver waiting for THR empty reads LSR in a tight loop; after this many reads that find it
// still full the reader sleeps until the transmitter will take the next byte.
constexpr int kBusyLsrReadsBeforeSleep = 8;
// The transmitter's pace is kept as a schedule of the line, not byte by byte: the sender may be
// this far ahead of the line before THR reads full, and once full THR stays full until the line
// has caught up to its last character. So a sender rests once per few milliseconds of output,
// not once per character.
constexpr auto kTransmitSlack = std::chrono::milliseconds(4);
// A sender that comes back late (a sleep overshoots) may make up this much lost line time, so
// that the line's rate holds over a run of output.
constexpr auto kLatenessCredit = std::chrono::milliseconds(4);

uint16_t DivisorForRate(uint32_t rate) {
  if (rate == 0) return 0xFFFF;
  return static_cast<uint16_t>(std::clamp<uint32_t>(kDivisorClock / rate, 1, 0xFFFF));
}

}  // namespace

struct Uart8250::State {
  mutable std::mutex mutex;  // the registers below
  std::mutex lineMutex;      // keeps calls to the line in the order of the register writes
  std::condition_variable receiverFree;

  SerialLine* line = nullptr;
  std::function<void(bool)> irq;
  BurstGate burstGate;
  WakeUp* wake = nullptr;
  bool irqLevel = false;
  uint64_t risingEdges = 0;

  bool pacing = true;

  // The registers and the line's schedule; Reset gives their power-on values.
  uint16_t divisor;
  uint8_t rbr, ier, lcr, mcr, scratch;
  bool dataReady, thrFull, thrEmptyPending;
  Clock::time_point lineFreeAt;  // when the line has carried every byte taken so far
  Clock::time_point nextReceiveAt;
  bool dcd, cts, dsr;
  uint8_t msrDeltas;
  int busyLsrReads;

  void Reset(uint32_t powerOnRate) {
    divisor = DivisorForRate(powerOnRate);
    rbr = 0;
    ier = 0;
    lcr = kWord8;             // 8 data bits, no parity, one stop bit
    mcr = kMcrDtr | kMcrRts;  // the BBS left the caller connected
    scratch = 0;
    dataReady = thrFull = thrEmptyPending = false;
    lineFreeAt = nextReceiveAt = Clock::time_point{};
    dcd = cts = dsr = false;
    msrDeltas = 0;
    busyLsrReads = 0;
  }

  Clock::duration CharacterTime() const {
    uint32_t latch = divisor == 0 ? 0x10000 : divisor;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        uint64_t{latch} * kBitsPerCharacter * 1'000'000'000 / kDivisorClock));
  }

  // THR frees again once the line is down to its last character (in the shift register).
  void AdvanceTransmitter(Clock::time_point now) {
    if (thrFull && lineFreeAt - now <= CharacterTime()) {
      thrFull = false;
      thrEmptyPending = true;
    }
  }

  void AcceptTransmitByte(Clock::time_point now) {
    AdvanceTransmitter(now);
    thrEmptyPending = false;
    if (!pacing) {
      thrEmptyPending = true;
      return;
    }
    // Overwriting a full THR loses nothing here either: the byte queues behind the others.
    lineFreeAt = std::max(lineFreeAt, now - kLatenessCredit) + CharacterTime();
    if (lineFreeAt - now > CharacterTime() + kTransmitSlack) {
      thrFull = true;
    } else {
      thrEmptyPending = true;
    }
  }

  // When a full THR frees, for a waiting sender.
  Clock::time_point ThrEmptyAt() const { return lineFreeAt - CharacterTime(); }

  uint8_t PendingInterrupt() const {
    // Line errors are never raised: a byte that finds RBR full waits on the line instead.
    if ((ier & kIerReceivedData) && dataReady) return kIirReceivedData;
    if ((ier & kIerThrEmpty) && thrEmptyPending) return kIirThrEmpty;
    if ((ier & kIerModemStatus) && msrDeltas) return kIirModemStatus;
    return kIirNone;
  }

  // PC serial adapters pass INTRPT to the bus only while OUT2 is on.
  bool OutputLevel() const { return PendingInterrupt() != kIirNone && (mcr & kMcrOut2); }

  // Recomputes the interrupt output; true when it changed.
  bool UpdateInterrupt() {
    bool level = OutputLevel();
    if (level == irqLevel) return false;
    irqLevel = level;
    if (level) ++risingEdges;
    return true;
  }

  // Under the register lock, after a change: what to tell the interrupt line once the lock is
  // let go (nothing when its level stayed as it was).
  struct Raise {
    std::function<void(bool)> irq;
    bool level = false;
    void operator()() const {
      if (irq) irq(level);
    }
  };
  Raise TakeRaise() {
    const bool changed = UpdateInterrupt();
    return {changed ? irq : nullptr, irqLevel};
  }

  // The tail of every change of a register or an input: lets go of the lock, then raises the
  // interrupt (and, with wakeIdle, wakes an idle loop) outside it.
  void PublishChange(std::unique_lock<std::mutex>& lock, bool wakeIdle = false) {
    const Raise raise = TakeRaise();
    WakeUp* const idle = wakeIdle ? wake : nullptr;
    lock.unlock();
    raise();
    if (idle) idle->Signal();
  }

  uint8_t LineStatus(Clock::time_point now) {
    AdvanceTransmitter(now);
    uint8_t lsr = 0;
    if (dataReady) lsr |= kLsrDataReady;
    if (!thrFull) lsr |= kLsrThrEmpty;
    if (!thrFull && (!pacing || now >= lineFreeAt)) lsr |= kLsrTransmitterEmpty;
    return lsr;
  }

  uint8_t ModemStatus() const {
    uint8_t msr = msrDeltas;
    if (cts) msr |= kMsrCts;
    if (dsr) msr |= kMsrDsr;
    if (dcd) msr |= kMsrDcd;
    return msr;
  }

  void SetModemInput(bool& input, bool on, uint8_t delta) {
    if (input == on) return;
    input = on;
    msrDeltas |= delta;
  }
};

Uart8250::Uart8250(uint32_t powerOnRate) : state_(std::make_unique<State>()) {
  state_->Reset(powerOnRate);
}

Uart8250::~Uart8250() = default;

void Uart8250::ConnectInterrupt(std::function<void(bool level)> irq) {
  std::lock_guard lock(state_->mutex);
  state_->irq = std::move(irq);
}

Uart8250::InterruptOutput Uart8250::Output() const {
  std::lock_guard lock(state_->mutex);
  return {state_->irqLevel, state_->risingEdges};
}

void Uart8250::ConnectWakeUp(WakeUp* wake) {
  std::lock_guard lock(state_->mutex);
  state_->wake = wake;
}

uint8_t Uart8250::Read(uint8_t offset) {
  Clock::time_point idleUntil{};
  const uint8_t value = Read(offset, idleUntil);
  if (idleUntil != Clock::time_point{}) std::this_thread::sleep_until(idleUntil);
  return value;
}

uint8_t Uart8250::Read(uint8_t offset, std::chrono::steady_clock::time_point& idleUntil) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  const auto now = Clock::now();
  const bool dlab = s.lcr & kLcrDlab;
  uint8_t value = 0xFF;
  bool sleepForTransmitter = false;
  switch (offset & 7) {
    case kData:
      if (dlab) {
        value = static_cast<uint8_t>(s.divisor);
      } else {
        value = s.rbr;
        s.dataReady = false;
        s.receiverFree.notify_all();
      }
      break;
    case kIer:
      value = dlab ? static_cast<uint8_t>(s.divisor >> 8) : s.ier;
      break;
    case kIir:
      s.AdvanceTransmitter(now);
      value = s.PendingInterrupt();
      if (value == kIirThrEmpty) s.thrEmptyPending = false;  // reading IIR acknowledges it
      break;
    case kLcr:
      value = s.lcr;
      break;
    case kMcr:
      value = s.mcr;
      break;
    case kLsr:
      value = s.LineStatus(now);
      if (value & kLsrThrEmpty) {
        s.busyLsrReads = 0;
      } else if (++s.busyLsrReads >= kBusyLsrReadsBeforeSleep) {
        s.busyLsrReads = 0;
        sleepForTransmitter = true;
      }
      break;
    case kMsr:
      value = s.ModemStatus();
      s.msrDeltas = 0;
      break;
    case kScratch:
      value = s.scratch;
      break;
  }
  const auto thrEmptyAt = s.ThrEmptyAt();
  s.PublishChange(lock);
  idleUntil = sleepForTransmitter ? thrEmptyAt : Clock::time_point{};
  return value;
}

void Uart8250::Write(uint8_t offset, uint8_t value) {
  State& s = *state_;
  std::unique_lock lineLock(s.lineMutex);
  std::unique_lock lock(s.mutex);
  const auto now = Clock::now();
  const bool dlab = s.lcr & kLcrDlab;
  bool transmit = false;
  const uint8_t oldMcr = s.mcr;
  switch (offset & 7) {
    case kData:
      if (dlab) {
        s.divisor = static_cast<uint16_t>((s.divisor & 0xFF00) | value);
      } else {
        s.AcceptTransmitByte(now);
        transmit = true;
      }
      break;
    case kIer:
      if (dlab) {
        s.divisor = static_cast<uint16_t>((s.divisor & 0x00FF) | (value << 8));
      } else {
        // Enabling the THR-empty interrupt while THR is empty raises it at once.
        s.AdvanceTransmitter(now);
        if ((value & kIerThrEmpty) && !(s.ier & kIerThrEmpty) && !s.thrFull) {
          s.thrEmptyPending = true;
        }
        s.ier = value & kIerWritable;
      }
      break;
    case kLcr:
      s.lcr = value;
      break;
    case kMcr:
      s.mcr = value & kMcrWritable;
      break;
    case kScratch:
      s.scratch = value;
      break;
    default:  // IIR, LSR and MSR are not written
      break;
  }
  // The line hears of the write under the line lock, in register order; the interrupt is raised
  // only once both locks are let go, as its routine may write to this UART again.
  const State::Raise raise = s.TakeRaise();
  const uint8_t newMcr = s.mcr;
  SerialLine* line = s.line;
  lock.unlock();
  if (line) {
    if (transmit) line->Transmit(value);
    if ((oldMcr ^ newMcr) & kMcrDtr) line->SetDtr(newMcr & kMcrDtr);
    if ((oldMcr ^ newMcr) & kMcrRts) line->SetRts(newMcr & kMcrRts);
  }
  lineLock.unlock();
  raise();
}

std::optional<std::chrono::steady_clock::time_point> Uart8250::ThrFreesAt() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->thrFull) return std::nullopt;
  return state_->ThrEmptyAt();
}

void Uart8250::Attach(SerialLine* line) {
  State& s = *state_;
  std::lock_guard lineLock(s.lineMutex);
  std::unique_lock lock(s.mutex);
  s.line = line;
  if (line) return;
  // Nothing plugged in: the modem inputs float low.
  s.SetModemInput(s.dcd, false, kMsrDeltaDcd);
  s.SetModemInput(s.cts, false, kMsrDeltaCts);
  s.SetModemInput(s.dsr, false, kMsrDeltaDsr);
  s.PublishChange(lock, true);
}

bool Uart8250::WaitForReceiver(std::unique_lock<std::mutex>& lock,
                               std::chrono::microseconds timeout) {
  State& s = *state_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto now = Clock::now();
    const bool paced = !s.pacing || now >= s.nextReceiveAt;
    if (!s.dataReady && paced) return true;
    if (now >= deadline) return false;
    if (s.dataReady) {
      s.receiverFree.wait_until(lock, deadline);
    } else {
      s.receiverFree.wait_until(lock, std::min(deadline, s.nextReceiveAt));
    }
  }
}

// Puts a byte into RBR at once, raising its interrupt; false while the last one is still unread.
bool Uart8250::StoreReceived(uint8_t byte) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.dataReady) return false;
  const auto now = Clock::now();
  s.rbr = byte;
  s.dataReady = true;
  if (s.pacing) {
    // A continuous stream keeps its pace; after a pause the line starts afresh.
    const auto characterTime = s.CharacterTime();
    s.nextReceiveAt = std::max(s.nextReceiveAt, now - characterTime) + characterTime;
  }
  s.PublishChange(lock);
  return true;
}

bool Uart8250::ReceiveByte(uint8_t byte, std::chrono::microseconds timeout) {
  {
    std::unique_lock lock(state_->mutex);
    if (!WaitForReceiver(lock, timeout)) return false;
  }
  // Only this (the line's) thread stores received bytes, so the receiver is still free.
  return StoreReceived(byte);
}

size_t Uart8250::ReceiveBurst(const uint8_t* bytes, size_t size, std::chrono::microseconds timeout,
                              const std::function<bool()>& keepGoing) {
  State& s = *state_;
  BurstGate gate;
  {
    std::unique_lock lock(s.mutex);
    if (size == 0 || !WaitForReceiver(lock, timeout)) return 0;
    gate = s.burstGate;
  }
  // The bytes after the first arrived with it: they do not wait for their character times, but
  // each still counts against the line's pace, so the next burst waits for this one to pass.
  size_t taken = 0;
  auto feed = [&] {
    while (taken < size) {
      if (!StoreReceived(bytes[taken])) break;
      ++taken;
      bool unread = false;
      {
        std::lock_guard lock(s.mutex);
        unread = s.dataReady;
      }
      if (unread || !keepGoing()) break;
    }
  };
  if (gate) {
    gate(feed);
  } else {
    feed();
  }
  return taken;
}

void Uart8250::ConnectBurstGate(BurstGate gate) {
  std::lock_guard lock(state_->mutex);
  state_->burstGate = std::move(gate);
}

void Uart8250::SetCarrier(bool dcd) { SetModemLine(&State::dcd, dcd, kMsrDeltaDcd); }
void Uart8250::SetCts(bool cts) { SetModemLine(&State::cts, cts, kMsrDeltaCts); }
void Uart8250::SetDsr(bool dsr) { SetModemLine(&State::dsr, dsr, kMsrDeltaDsr); }

void Uart8250::SetModemLine(bool State::*input, bool on, uint8_t delta) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.*input == on) return;
  s.SetModemInput(s.*input, on, delta);
  s.PublishChange(lock, true);
}

bool Uart8250::Dtr() const {
  std::lock_guard lock(state_->mutex);
  return state_->mcr & kMcrDtr;
}

bool Uart8250::Rts() const {
  std::lock_guard lock(state_->mutex);
  return state_->mcr & kMcrRts;
}

uint32_t Uart8250::Rate() const {
  std::lock_guard lock(state_->mutex);
  uint32_t latch = state_->divisor == 0 ? 0x10000 : state_->divisor;
  return kDivisorClock / latch;
}

void Uart8250::SetPacing(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->pacing = on;
  if (!on && state_->thrFull) {
    state_->thrFull = false;
    state_->thrEmptyPending = true;
  }
  state_->receiverFree.notify_all();
}

}  // namespace brenvix
