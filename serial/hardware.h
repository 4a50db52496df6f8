#pragma once
// The one narrow door through which the serial driver reaches the PC: byte I/O ports, the
// processor's interrupt flag, the interrupt vector table (DOS 35h/25h) and the FOSSIL on int 14h.
// The emulated PC implements it; a scripted fake implements it for register-sequence tests.
#include <cstdint>

namespace brenvix {

// An interrupt service routine: called with its context, on whatever thread delivers it.
struct InterruptVector {
  void (*routine)(void* context) = nullptr;
  void* context = nullptr;
  bool operator==(const InterruptVector&) const = default;
};

// Registers of an int 14h call: AH holds the function, AL/BX/CX/DX what it takes and answers.
struct FossilRegisters {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
};

class Hardware {
 public:
  virtual ~Hardware() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  virtual void DisableInterrupts() = 0;  // cli
  virtual void EnableInterrupts() = 0;   // sti
  virtual InterruptVector GetVector(uint8_t number) = 0;
  virtual void SetVector(uint8_t number, InterruptVector vector) = 0;
  virtual void Int14(FossilRegisters& registers) = 0;
  // For a wait that only waits (THR empty, CTS, the remote's XON): the count of changes so far,
  // taken before the driver looks, and a rest that returns once anything has changed since (an
  // interrupt delivered, a modem line moved, the transmitter freed THR). Like the processor's
  // halt: nothing to do until something happens.
  virtual uint64_t ChangeCount() = 0;
  virtual void WaitForChange(uint64_t seen) = 0;
};

}  // namespace brenvix
