#pragma once
// The emulated PC as the serial driver reaches it: the I/O bus with COM1-COM4 and the 8259A
// pair, the interrupt vector table, the processor's interrupt gate, and int 14h (FOSSIL when
// loaded, else the BIOS serial service).
//
// Interrupts are delivered on the thread that raised them (normally the line's thread, inside
// Uart8250::ReceiveByte) while it holds the gate; "interrupts disabled" on the main flow holds the
// gate too, so a delivery waits until the main flow enables them again. A request that becomes
// deliverable while the raising thread itself holds the gate is taken when it enables them.
// Each port access of the main flow is one instruction: it holds the gate while it runs, so it
// never lands in the middle of a handler, and a handler never lands in the middle of it.
// A burst from the line (Uart8250::ReceiveBurst) holds the gate from its first byte to its last
// and takes each byte's interrupt as it is raised, so the main flow's next port access (every
// ComCharReady reads MSR) comes after the whole burst is in the ring.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "pc/fossil.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"
#include "pc/wakeup.h"
#include "serial/hardware.h"

namespace brenvix {

class PcMachine : public Hardware {
 public:
  explicit PcMachine(std::array<uint32_t, 4> powerOnRates = {38400, 38400, 38400, 38400},
                     WakeUp* wake = nullptr);
  ~PcMachine() override;
  PcMachine(const PcMachine&) = delete;
  PcMachine& operator=(const PcMachine&) = delete;

  Uart8250& Com(int number);  // 1-4
  // Makes the FOSSIL resident on int 14h for all four ports.
  void InstallFossil();
  bool FossilLoaded() const;

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  InterruptVector GetVector(uint8_t number) override;
  void SetVector(uint8_t number, InterruptVector vector) override;
  void Int14(FossilRegisters& registers) override;
  // Blocks on the wake-up, until a full THR frees at the latest; without a wake-up it returns at
  // once (or when THR frees), and the driver polls as before.
  uint64_t ChangeCount() override;
  void WaitForChange(uint64_t seen) override;

  // Diagnostics: the flag as the main flow sees it, and deliveries now waiting for the gate.
  bool InterruptsDisabled() const;
  int DeliveriesWaiting() const;

 private:
  bool TakeGateForAccess();
  void ReleaseGateAfterAccess();
  void OnUartInterrupt(int index);
  void ServiceInterrupts();
  void HoldForBurst(const std::function<void()>& body);
  void DeliverInsideBurst();
  void RunVector(uint8_t number);
  Uart8250* UartAt(uint16_t port, uint8_t& offset);

  std::array<Uart8250, 4> coms_;
  WakeUp* wake_;
  Pic8259Pair pic_;
  std::mutex busMutex_;  // one view of each shared IRQ line at a time
  std::array<uint64_t, 4> edgesSeen_{};

  std::mutex vectorMutex_;
  std::array<InterruptVector, 256> vectors_{};

  mutable std::mutex gateMutex_;
  std::condition_variable gateFree_;
  std::thread::id gateOwner_;  // nobody while interrupts are enabled
  bool inDelivery_ = false;
  std::thread::id burstOwner_;  // the thread holding the gate for a burst, if any
  int deliveriesWaiting_ = 0;

  Fossil fossil_;
  std::atomic<bool> fossilLoaded_{false};
};

}  // namespace brenvix
