#include "pc/pc_machine.h"

#include <optional>

#include "hw/i8259.h"
#include "hw/pc_com_ports.h"

namespace brenvix {

namespace {

constexpr uint8_t kFloatingBus = 0xFF;

}  // namespace

PcMachine::PcMachine(std::array<uint32_t, 4> powerOnRates, WakeUp* wake)
    : coms_{Uart8250(powerOnRates[0]), Uart8250(powerOnRates[1]), Uart8250(powerOnRates[2]),
            Uart8250(powerOnRates[3])},
      wake_(wake),
      fossil_({&coms_[0], &coms_[1], &coms_[2], &coms_[3]}) {
  for (int i = 0; i < 4; ++i) {
    coms_[i].ConnectInterrupt([this, i](bool) { OnUartInterrupt(i); });
    coms_[i].ConnectWakeUp(wake);
    coms_[i].ConnectBurstGate([this](const std::function<void()>& body) { HoldForBurst(body); });
  }
}

PcMachine::~PcMachine() {
  for (auto& com : coms_) {
    com.ConnectInterrupt(nullptr);
    com.ConnectBurstGate(nullptr);
  }
}

Uart8250& PcMachine::Com(int number) { return coms_.at(static_cast<size_t>(number - 1)); }

void PcMachine::InstallFossil() { fossilLoaded_ = true; }

bool PcMachine::FossilLoaded() const { return fossilLoaded_; }

Uart8250* PcMachine::UartAt(uint16_t port, uint8_t& offset) {
  for (size_t i = 0; i < pc_com_ports::kBase.size(); ++i) {
    const uint16_t base = pc_com_ports::kBase[i];
    if (port >= base && port < base + pc_com_ports::kRegisterSpan) {
      offset = static_cast<uint8_t>(port - base);
      return &coms_[i];
    }
  }
  return nullptr;
}

uint8_t PcMachine::In(uint16_t port) {
  uint8_t offset = 0;
  Uart8250* uart = UartAt(port, offset);
  if (!uart && !Pic8259Pair::Decodes(port)) return kFloatingBus;
  std::chrono::steady_clock::time_point idleUntil{};
  const bool took = TakeGateForAccess();
  const uint8_t value = uart ? uart->Read(offset, idleUntil) : pic_.Read(port);
  if (took) ReleaseGateAfterAccess();
  // A driver polling for THR empty rests here, with the gate free for the line's interrupts.
  if (idleUntil != std::chrono::steady_clock::time_point{})
    std::this_thread::sleep_until(idleUntil);
  return value;
}

void PcMachine::Out(uint16_t port, uint8_t value) {
  uint8_t offset = 0;
  Uart8250* uart = UartAt(port, offset);
  if (!uart && !Pic8259Pair::Decodes(port)) return;
  const bool took = TakeGateForAccess();
  if (uart) {
    uart->Write(offset, value);
  } else {
    pic_.Write(port, value);
  }
  // An unmask or an end of interrupt may let a request through once the gate is free.
  if (took) ReleaseGateAfterAccess();
}

bool PcMachine::TakeGateForAccess() {
  std::unique_lock lock(gateMutex_);
  if (gateOwner_ == std::this_thread::get_id()) return false;  // cli'd, or inside a handler
  gateFree_.wait(lock, [this] { return gateOwner_ == std::thread::id(); });
  gateOwner_ = std::this_thread::get_id();
  return true;
}

// What the access raised is taken now, after the instruction, as a processor would.
void PcMachine::ReleaseGateAfterAccess() {
  {
    std::lock_guard lock(gateMutex_);
    gateOwner_ = std::thread::id();
  }
  gateFree_.notify_all();
  ServiceInterrupts();
}

// COM1 and COM3 (and COM2 and COM4) share a line: the bus sees either one asserting. The level
// is read afresh rather than taken from the callback, whose calls from two threads may cross; a
// rising edge the controller has not seen yet is passed on as one, even when the line looks high
// already, so that a byte arriving while the last one's fall is still on its way is not lost.
void PcMachine::OnUartInterrupt(int index) {
  {
    std::lock_guard lock(busMutex_);
    const int line = pc_com_ports::kIrq[index];
    bool level = false;
    bool newEdge = false;
    for (size_t i = 0; i < coms_.size(); ++i) {
      if (pc_com_ports::kIrq[i] != line) continue;
      const Uart8250::InterruptOutput output = coms_[i].Output();
      level = level || output.asserted;
      if (output.risingEdges != edgesSeen_[i]) {
        edgesSeen_[i] = output.risingEdges;
        newEdge = newEdge || output.asserted;
      }
    }
    if (newEdge) pic_.SetRequest(line, false);
    pic_.SetRequest(line, level);
  }
  ServiceInterrupts();
}

void PcMachine::ServiceInterrupts() {
  while (pic_.Deliverable()) {
    {
      std::unique_lock lock(gateMutex_);
      if (gateOwner_ == std::this_thread::get_id()) {
        const bool burst = burstOwner_ == gateOwner_ && !inDelivery_;
        lock.unlock();
        if (burst) DeliverInsideBurst();
        return;  // otherwise taken when this thread does sti
      }
      ++deliveriesWaiting_;
      gateFree_.wait(lock, [this] { return gateOwner_ == std::thread::id(); });
      --deliveriesWaiting_;
      gateOwner_ = std::this_thread::get_id();
      inDelivery_ = true;
    }
    const auto vector = pic_.Acknowledge();
    if (vector) RunVector(*vector);
    {
      std::lock_guard lock(gateMutex_);
      gateOwner_ = std::thread::id();
      inDelivery_ = false;
    }
    gateFree_.notify_all();
    if (!vector) return;
    if (wake_) wake_->Signal();
  }
}

void PcMachine::HoldForBurst(const std::function<void()>& body) {
  {
    std::unique_lock lock(gateMutex_);
    gateFree_.wait(lock, [this] { return gateOwner_ == std::thread::id(); });
    gateOwner_ = burstOwner_ = std::this_thread::get_id();
  }
  // Whatever was already waiting for the gate is taken first, in order.
  DeliverInsideBurst();
  body();
  {
    std::lock_guard lock(gateMutex_);
    gateOwner_ = burstOwner_ = std::thread::id();
  }
  gateFree_.notify_all();
  ServiceInterrupts();
  if (wake_) wake_->Signal();
}

// The burst's thread holds the gate: each request is taken here, one handler at a time.
void PcMachine::DeliverInsideBurst() {
  while (pic_.Deliverable()) {
    {
      std::lock_guard lock(gateMutex_);
      inDelivery_ = true;
    }
    const auto vector = pic_.Acknowledge();
    if (vector) RunVector(*vector);
    {
      std::lock_guard lock(gateMutex_);
      inDelivery_ = false;
    }
    if (!vector) return;
  }
}

void PcMachine::RunVector(uint8_t number) {
  InterruptVector vector;
  {
    std::lock_guard lock(vectorMutex_);
    vector = vectors_[number];
  }
  if (vector.routine) {
    vector.routine(vector.context);
    return;
  }
  // The BIOS's own handler for a hardware line nobody hooked: end of interrupt, nothing more.
  if (number >= i8259::kSecondaryVectorBase && number <= i8259::kSecondaryLastVector) {
    Out(i8259::kSecondaryCommand, i8259::kNonSpecificEoi);
  }
  Out(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);
}

void PcMachine::DisableInterrupts() {
  std::unique_lock lock(gateMutex_);
  if (gateOwner_ == std::this_thread::get_id()) return;  // already disabled
  gateFree_.wait(lock, [this] { return gateOwner_ == std::thread::id(); });
  gateOwner_ = std::this_thread::get_id();
}

void PcMachine::EnableInterrupts() {
  {
    std::lock_guard lock(gateMutex_);
    if (gateOwner_ != std::this_thread::get_id()) return;  // already enabled
    if (inDelivery_) return;  // a handler runs to its end with interrupts off
    gateOwner_ = std::thread::id();
  }
  gateFree_.notify_all();
  ServiceInterrupts();
}

bool PcMachine::InterruptsDisabled() const {
  std::lock_guard lock(gateMutex_);
  return gateOwner_ == std::this_thread::get_id();
}

int PcMachine::DeliveriesWaiting() const {
  std::lock_guard lock(gateMutex_);
  return deliveriesWaiting_;
}

InterruptVector PcMachine::GetVector(uint8_t number) {
  std::lock_guard lock(vectorMutex_);
  return vectors_[number];
}

void PcMachine::SetVector(uint8_t number, InterruptVector vector) {
  std::lock_guard lock(vectorMutex_);
  vectors_[number] = vector;
}

void PcMachine::Int14(FossilRegisters& registers) {
  if (fossilLoaded_) {
    fossil_.Call(registers);
  } else {
    BiosSerialCall({&coms_[0], &coms_[1], &coms_[2], &coms_[3]}, registers);
  }
}

uint64_t PcMachine::ChangeCount() { return wake_ ? wake_->Generation() : 0; }

void PcMachine::WaitForChange(uint64_t seen) {
  std::optional<std::chrono::steady_clock::time_point> thrFrees;
  for (const auto& com : coms_) {
    const auto at = com.ThrFreesAt();
    if (at && (!thrFrees || *at < *thrFrees)) thrFrees = at;
  }
  if (!wake_) {
    if (thrFrees) std::this_thread::sleep_until(*thrFrees);
    return;
  }
  if (thrFrees) {
    wake_->WaitPastUntil(seen, *thrFrees);
  } else {
    wake_->WaitPast(seen);
  }
}

}  // namespace brenvix
