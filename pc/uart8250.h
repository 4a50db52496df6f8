#pragma once
// An 8250/16450 UART as the driver sees it: RBR/THR and the divisor latch under DLAB, IER, IIR,
// LCR, MCR, LSR and MSR. Its far side is a SerialLine; its interrupt output goes to an IRQ line.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "pc/serial_line.h"
#include "pc/wakeup.h"

namespace brenvix {

class Uart8250 {
 public:
  // powerOnRate: the rate the divisor latch holds at power-on ("as the BBS set it").
  explicit Uart8250(uint32_t powerOnRate = 38400);
  ~Uart8250();
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  // Bus side, called through the PC's I/O ports.
  uint8_t Read(uint8_t offset);
  // As Read, but where a run of LSR reads finds THR still full it does not sleep itself: it sets
  // idleUntil to when the transmitter takes the byte, for the caller to sleep outside its locks.
  uint8_t Read(uint8_t offset, std::chrono::steady_clock::time_point& idleUntil);
  void Write(uint8_t offset, uint8_t value);

  // The interrupt output (INTRPT gated by OUT2); the PC wires it to its PIC line. The callback
  // runs after the change, outside the UART's locks, on the thread that made it, so it may deliver
  // the interrupt there. Callbacks of two threads may arrive out of order: Output() tells the
  // level as it is now and counts rising edges, so that no edge is missed.
  void ConnectInterrupt(std::function<void(bool level)> irq);
  struct InterruptOutput {
    bool asserted = false;
    uint64_t risingEdges = 0;
  };
  InterruptOutput Output() const;
  bool InterruptAsserted() const { return Output().asserted; }
  // While THR is full: when it frees, for a sender that rests until then.
  std::optional<std::chrono::steady_clock::time_point> ThrFreesAt() const;
  // Signalled when carrier, CTS or DSR change, so that an idle loop notices at once.
  void ConnectWakeUp(WakeUp* wake);

  // Line side; thread-safe. The line's callbacks are made in register order and outside the
  // register lock; a line must not call back into this UART from inside them.
  void Attach(SerialLine* line);
  // Hands one received byte to the UART. Waits until the byte before it has been read from RBR
  // and the line's character time has passed; false when that did not happen within timeout.
  bool ReceiveByte(uint8_t byte, std::chrono::microseconds timeout);
  // Hands a run of received bytes over as one burst, as a receive FIFO would: once the receiver
  // is free (waiting as ReceiveByte does), every byte goes through RBR with the processor's
  // interrupts held for the burst, so each one's interrupt is taken before the next arrives and
  // the main flow sees none of them until all are stored. Stops early, after the byte in hand,
  // when keepGoing answers false or when a byte is still unread after its interrupt (nobody
  // takes them by interrupt: the rest waits as with ReceiveByte). Returns how many were taken.
  size_t ReceiveBurst(const uint8_t* bytes, size_t size, std::chrono::microseconds timeout,
                      const std::function<bool()>& keepGoing);
  // What the processor provides for ReceiveBurst: runs body with its interrupts held, delivering
  // whatever request body raises at once, on the calling thread. Without one, each byte's
  // interrupt is delivered as the UART raises it.
  using BurstGate = std::function<void(const std::function<void()>& body)>;
  void ConnectBurstGate(BurstGate gate);
  void SetCarrier(bool dcd);
  void SetCts(bool cts);
  void SetDsr(bool dsr);
  bool Dtr() const;
  bool Rts() const;
  uint32_t Rate() const;    // bits per second from the divisor latch
  void SetPacing(bool on);  // off: no character times (benchmarks, fast tests)

 private:
  struct State;
  void SetModemLine(bool State::*input, bool on, uint8_t delta);
  bool WaitForReceiver(std::unique_lock<std::mutex>& lock, std::chrono::microseconds timeout);
  bool StoreReceived(uint8_t byte);
  std::unique_ptr<State> state_;  // implementation detail of pc/uart8250.cpp
};

}  // namespace brenvix
