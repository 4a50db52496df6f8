#include "pc/uart8250.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace brenvix {

namespace {

using Clock = std::chrono::steady_clock;

// The divisor latch divides the 1.8432 MHz crystal by 16.
constexpr uint32_t kDivisorClock = 115200;
// Start bit, 8 data bits, stop bit.
constexpr int kBitsPerCharacter = 10;
// LSR bits 1-4: overrun, parity, framing, break. Reading LSR clears them.
constexpr uint8_t kLsrErrorBits = 0x1E;
constexpr uint8_t kMsrDeltaBits = 0x0F;
// IIR answers, highest priority first; bit 0 set means nothing is pending.
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kIirThrEmpty = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirNone = 0x01;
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

  uint16_t divisor = 3;
  uint8_t rbr = 0;
  uint8_t ier = 0;
  uint8_t lcr = 0x03;                           // 8 data bits, no parity, one stop bit
  uint8_t mcr = uart::kMcrDtr | uart::kMcrRts;  // the BBS left the caller connected
  uint8_t scratch = 0;
  uint8_t lsrErrors = 0;
  bool dataReady = false;
  bool thrFull = false;
  bool thrEmptyPending = false;
  Clock::time_point lineFreeAt{};  // when the line has carried every byte taken so far
  Clock::time_point nextReceiveAt{};
  bool dcd = false, cts = false, dsr = false;
  uint8_t msrDeltas = 0;
  bool pacing = true;
  int busyLsrReads = 0;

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
    if ((ier & uart::kIerLineStatus) && lsrErrors) return kIirLineStatus;
    if ((ier & uart::kIerReceivedData) && dataReady) return kIirReceivedData;
    if ((ier & uart::kIerThrEmpty) && thrEmptyPending) return kIirThrEmpty;
    if ((ier & uart::kIerModemStatus) && msrDeltas) return kIirModemStatus;
    return kIirNone;
  }

  // PC serial adapters pass INTRPT to the bus only while OUT2 is on.
  bool OutputLevel() const { return PendingInterrupt() != kIirNone && (mcr & uart::kMcrOut2); }

  // Recomputes the interrupt output; true when it changed.
  bool UpdateInterrupt() {
    bool level = OutputLevel();
    if (level == irqLevel) return false;
    irqLevel = level;
    if (level) ++risingEdges;
    return true;
  }

  uint8_t LineStatus(Clock::time_point now) {
    AdvanceTransmitter(now);
    uint8_t lsr = lsrErrors;
    if (dataReady) lsr |= uart::kLsrDataReady;
    if (!thrFull) lsr |= uart::kLsrThrEmpty;
    if (!thrFull && (!pacing || now >= lineFreeAt)) lsr |= uart::kLsrTransmitterEmpty;
    return lsr;
  }

  uint8_t ModemStatus() const {
    uint8_t msr = msrDeltas;
    if (cts) msr |= uart::kMsrCts;
    if (dsr) msr |= uart::kMsrDsr;
    if (dcd) msr |= uart::kMsrDcd;
    return msr;
  }

  void SetModemInput(bool& input, bool on, uint8_t delta) {
    if (input == on) return;
    input = on;
    msrDeltas |= delta;
  }
};

Uart8250::Uart8250(uint32_t powerOnRate) : state_(std::make_unique<State>()) {
  state_->divisor = DivisorForRate(powerOnRate);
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
  const bool dlab = s.lcr & uart::kLcrDlab;
  uint8_t value = 0xFF;
  bool sleepForTransmitter = false;
  switch (offset & 7) {
    case uart::kData:
      if (dlab) {
        value = static_cast<uint8_t>(s.divisor);
      } else {
        value = s.rbr;
        s.dataReady = false;
        s.receiverFree.notify_all();
      }
      break;
    case uart::kIer:
      value = dlab ? static_cast<uint8_t>(s.divisor >> 8) : s.ier;
      break;
    case uart::kIir:
      s.AdvanceTransmitter(now);
      value = s.PendingInterrupt();
      if (value == kIirThrEmpty) s.thrEmptyPending = false;  // reading IIR acknowledges it
      break;
    case uart::kLcr:
      value = s.lcr;
      break;
    case uart::kMcr:
      value = s.mcr;
      break;
    case uart::kLsr:
      value = s.LineStatus(now);
      s.lsrErrors = 0;
      if (value & uart::kLsrThrEmpty) {
        s.busyLsrReads = 0;
      } else if (++s.busyLsrReads >= kBusyLsrReadsBeforeSleep) {
        s.busyLsrReads = 0;
        sleepForTransmitter = true;
      }
      break;
    case uart::kMsr:
      value = s.ModemStatus();
      s.msrDeltas = 0;
      break;
    case uart::kScratch:
      value = s.scratch;
      break;
  }
  const bool changed = s.UpdateInterrupt();
  const bool level = s.irqLevel;
  const auto thrEmptyAt = s.ThrEmptyAt();
  const auto irq = changed ? s.irq : nullptr;
  lock.unlock();
  if (irq) irq(level);
  idleUntil = sleepForTransmitter ? thrEmptyAt : Clock::time_point{};
  return value;
}

void Uart8250::Write(uint8_t offset, uint8_t value) {
  State& s = *state_;
  std::unique_lock lineLock(s.lineMutex);
  std::unique_lock lock(s.mutex);
  const auto now = Clock::now();
  const bool dlab = s.lcr & uart::kLcrDlab;
  bool transmit = false;
  const uint8_t oldMcr = s.mcr;
  switch (offset & 7) {
    case uart::kData:
      if (dlab) {
        s.divisor = static_cast<uint16_t>((s.divisor & 0xFF00) | value);
      } else {
        s.AcceptTransmitByte(now);
        transmit = true;
      }
      break;
    case uart::kIer:
      if (dlab) {
        s.divisor = static_cast<uint16_t>((s.divisor & 0x00FF) | (value << 8));
      } else {
        // Enabling the THR-empty interrupt while THR is empty raises it at once.
        s.AdvanceTransmitter(now);
        if ((value & uart::kIerThrEmpty) && !(s.ier & uart::kIerThrEmpty) && !s.thrFull) {
          s.thrEmptyPending = true;
        }
        s.ier = value & 0x0F;
      }
      break;
    case uart::kLcr:
      s.lcr = value;
      break;
    case uart::kMcr:
      s.mcr = value & 0x1F;
      break;
    case uart::kScratch:
      s.scratch = value;
      break;
    default:  // IIR, LSR and MSR are not written
      break;
  }
  const bool changed = s.UpdateInterrupt();
  const bool level = s.irqLevel;
  const auto irq = changed ? s.irq : nullptr;
  const uint8_t newMcr = s.mcr;
  SerialLine* line = s.line;
  lock.unlock();
  if (line) {
    if (transmit) line->Transmit(value);
    if ((oldMcr ^ newMcr) & uart::kMcrDtr) line->SetDtr(newMcr & uart::kMcrDtr);
    if ((oldMcr ^ newMcr) & uart::kMcrRts) line->SetRts(newMcr & uart::kMcrRts);
  }
  lineLock.unlock();
  if (irq) irq(level);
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
  bool changed = false;
  if (!line) {
    // Nothing plugged in: the modem inputs float low.
    s.SetModemInput(s.dcd, false, uart::kMsrDeltaDcd);
    s.SetModemInput(s.cts, false, uart::kMsrDeltaCts);
    s.SetModemInput(s.dsr, false, uart::kMsrDeltaDsr);
    changed = s.UpdateInterrupt();
  }
  const bool level = s.irqLevel;
  const auto irq = changed ? s.irq : nullptr;
  WakeUp* wake = s.wake;
  lock.unlock();
  if (irq) irq(level);
  if (!line && wake) wake->Signal();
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
  const bool changed = s.UpdateInterrupt();
  const bool level = s.irqLevel;
  const auto irq = changed ? s.irq : nullptr;
  lock.unlock();
  if (irq) irq(level);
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

void Uart8250::SetCarrier(bool dcd) { SetModemLine(&State::dcd, dcd, uart::kMsrDeltaDcd); }
void Uart8250::SetCts(bool cts) { SetModemLine(&State::cts, cts, uart::kMsrDeltaCts); }
void Uart8250::SetDsr(bool dsr) { SetModemLine(&State::dsr, dsr, uart::kMsrDeltaDsr); }

void Uart8250::SetModemLine(bool State::*input, bool on, uint8_t delta) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.*input == on) return;
  s.SetModemInput(s.*input, on, delta);
  const bool changed = s.UpdateInterrupt();
  const bool level = s.irqLevel;
  const auto irq = changed ? s.irq : nullptr;
  WakeUp* wake = s.wake;
  lock.unlock();
  if (irq) irq(level);
  if (wake) wake->Signal();
}

bool Uart8250::Dtr() const {
  std::lock_guard lock(state_->mutex);
  return state_->mcr & uart::kMcrDtr;
}

bool Uart8250::Rts() const {
  std::lock_guard lock(state_->mutex);
  return state_->mcr & uart::kMcrRts;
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
