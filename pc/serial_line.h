#pragma once
// The far side of an emulated UART: what is plugged into the COM port. The host implements it
// for sockets, stdio and serial devices; tests implement it directly.
#include <cstdint>

namespace brenvix {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // A byte the UART has shifted out (already paced at the line's rate).
  virtual void Transmit(uint8_t byte) = 0;
  // Modem-control outputs changed: DTR lowered hangs up; RTS low asks the far side to hold.
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
};

}  // namespace brenvix
