#pragma once
// Int 14h serial services over the PC's UARTs: a resident FOSSIL (functions 00h-0Fh, answering
// 1954h to 04h) with its own receive buffer and flow control, and the plain BIOS service that
// answers in its place when no FOSSIL is loaded. DX selects the port: 0 is COM1.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>

#include "pc/uart8250.h"
#include "serial/hardware.h"

namespace brenvix {

class Fossil {
 public:
  explicit Fossil(std::array<Uart8250*, 4> ports);
  void Call(FossilRegisters& registers);

 private:
  struct Port {
    Uart8250* uart = nullptr;
    bool active = false;
    uint8_t flow = 0;
    bool remoteStopped = false;  // the remote sent XOFF
    bool xoffSent = false;
    bool rtsDropped = false;
    std::deque<uint8_t> input;
  };
  void Poll(Port& port);
  void Release(Port& port);
  uint16_t Status(Port& port);
  uint16_t Transmit(Port& port, uint8_t byte);
  uint16_t Receive(Port& port);
  void SetParameters(Port& port, uint8_t parameters);
  void Purge(Port& port);

  std::mutex mutex_;
  std::array<Port, 4> ports_;
};

// The BIOS int 14h service (functions 00h-03h); anything else leaves the registers as they are.
void BiosSerialCall(std::array<Uart8250*, 4> ports, FossilRegisters& registers);

}  // namespace brenvix
