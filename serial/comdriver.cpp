// The operations every caller uses: the port-state dispatch, the no-port rule, the carrier-watch
// rules and ComPutString. What each mode does lives in direct_uart.cpp and fossil.cpp.
#include "serial/comdriver.h"

#include "serial/com_modes.h"

namespace brenvix {
namespace {

// One line of static text, NUL-terminated like every C string literal.
constexpr char kIdentification[] =
    "Brenvix COM driver 2.24 (8250 direct and FOSSIL), (C) 2024 the Brenvix developers. "
    "All rights reserved.";

bool IsOpen(const ComDriver& com) {
  return com.portState == PortState::kDirect || com.portState == PortState::kFossil;
}

}  // namespace

void RaiseCarrierLost(ComDriver& com) {
  if (com.eventRaise) com.eventRaise();
}

uint16_t ComOpen(ComDriver& com, int16_t port, uint16_t& irqWord, uint16_t dataBits,
                 uint16_t parity, uint32_t rate, uint16_t flow, uint16_t useFossil) {
  if (port == 0) {
    // Going local while a port is open must not leave our handler installed behind us.
    if (IsOpen(com)) ComClose(com);
    com.portState = PortState::kNoPort;
    return 0;
  }
  if (useFossil != 0) {
    if (com.portState == PortState::kDirect) DirectClose(com);
    if (com.portState == PortState::kFossil && com.fossilPort != static_cast<uint16_t>(port - 1)) {
      FossilClose(com);
    }
    return FossilOpen(com, port, irqWord, dataBits, parity, rate, flow);
  }
  if (com.portState == PortState::kFossil) FossilClose(com);
  // A re-open keeps what the first open saved only for the same UART and line; another port is
  // given back as found before the new one is taken.
  if (com.portState == PortState::kDirect && DirectIsOtherPort(com, port, irqWord)) {
    DirectClose(com);
  }
  return DirectOpen(com, port, irqWord, dataBits, parity, rate, flow);
}

void ComClose(ComDriver& com) {
  if (com.portState == PortState::kDirect) DirectClose(com);
  if (com.portState == PortState::kFossil) FossilClose(com);
}

void ComFlush(ComDriver& com) {
  if (com.portState == PortState::kDirect) DirectFlush(com);
  if (com.portState == PortState::kFossil) FossilFlush(com);
}

uint16_t ComCharReady(ComDriver& com) {
  if (!IsOpen(com)) return 0;
  if (ComNoCarrier(com) != 0 && RaisesOnCarrierLoss(com)) {
    RaiseCarrierLost(com);
    return 0;
  }
  if (com.portState == PortState::kDirect) return DirectCharReady(com);
  return FossilCharReady(com);
}

uint16_t ComGetChar(ComDriver& com) {
  if (com.portState == PortState::kDirect) return DirectGetChar(com);
  if (com.portState == PortState::kFossil) return FossilGetChar(com);
  return 0;
}

uint16_t ComPutChar(ComDriver& com, uint16_t byte) {
  if (com.portState == PortState::kDirect) return DirectPutChar(com, byte);
  if (com.portState == PortState::kFossil) return FossilPutChar(com, byte);
  return 1;
}

void ComPutString(ComDriver& com, const std::string& text) {
  if (!IsOpen(com)) return;
  for (char c : text) {
    uint16_t sent = ComPutChar(com, static_cast<uint8_t>(c));
    if (sent == 1 && ComNoCarrier(com) == 0) continue;
    if (RaisesOnCarrierLoss(com)) {
      RaiseCarrierLost(com);
      return;
    }
  }
}

uint16_t ComNoCarrier(ComDriver& com) {
  if (com.portState == PortState::kDirect) return DirectNoCarrier(com);
  if (com.portState == PortState::kFossil) return FossilNoCarrier(com);
  return 0;
}

void ComCarrierWatch(ComDriver& com, int16_t mode) { com.carrierWatch = mode; }

uint16_t ComLineStatus(ComDriver& com) { return ComNoCarrier(com); }

void ComSetDTR(ComDriver& com, uint16_t on) {
  if (com.portState == PortState::kDirect) DirectSetMcrBit(com, ns8250::kMcrDtr, on);
  if (com.portState == PortState::kFossil) FossilSetDtr(com, on);
}

void ComSetRTS(ComDriver& com, uint16_t on) {
  // In FOSSIL mode the FOSSIL owns RTS.
  if (com.portState == PortState::kDirect) DirectSetMcrBit(com, ns8250::kMcrRts, on);
}

uint16_t ComModemStatus(ComDriver& com) {
  if (com.portState == PortState::kDirect) return DirectModemStatus(com);
  return 0;
}

const char* ComIdent() { return kIdentification; }

int ComOpenPortNumber(const ComDriver& com) {
  return com.portState == PortState::kDirect ? DirectPortNumber(com) : 0;
}

}  // namespace brenvix
