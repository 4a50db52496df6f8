#include "pc/fossil.h"

#include <chrono>
#include <thread>

#include "hw/ascii.h"
#include "hw/fossil_abi.h"
#include "hw/ns8250.h"

namespace brenvix {

namespace {

// What this FOSSIL reports of itself to function 04h, and the room of its receive buffer.
constexpr uint8_t kRevision = 5;
constexpr size_t kInputBufferSize = 1024;
// While the FOSSIL waits for a byte or for the remote to let it send, it looks again this often.
constexpr auto kWaitPoll = std::chrono::microseconds(200);
// The BIOS gives up on a receive after about this long.
constexpr auto kBiosReceiveTimeout = std::chrono::milliseconds(50);

// The BIOS's own table for the rate code in bits 7-5 of the line-parameter byte.
constexpr uint32_t kBiosRates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

uint8_t High(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
uint8_t Low(uint16_t word) { return static_cast<uint8_t>(word); }
uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

// Both services take the same parameter byte apart from the rate table: bits 4-3 parity (01 odd,
// 11 even, else none), bit 2 two stop bits, bits 1-0 word length.
void ProgramLine(Uart8250& uart, uint8_t parameters, const uint32_t (&rates)[8]) {
  uint8_t lcr = parameters & (ns8250::kLcrWordLengthMask | ns8250::kLcrTwoStopBits);
  const uint8_t parity = parameters & fossil_abi::kParityMask;
  if (parity == fossil_abi::kParityOdd) lcr |= ns8250::kParityOdd;
  if (parity == fossil_abi::kParityEven) lcr |= ns8250::kParityEven;
  const uint32_t divisor = ns8250::kDivisorClock / rates[parameters >> fossil_abi::kRateCodeShift];
  uart.Write(ns8250::kLcr, lcr | ns8250::kLcrDlab);
  uart.Write(ns8250::kDivisorLow, static_cast<uint8_t>(divisor));
  uart.Write(ns8250::kDivisorHigh, static_cast<uint8_t>(divisor >> 8));
  uart.Write(ns8250::kLcr, lcr);
}

void WaitThrEmpty(Uart8250& uart) {
  while (!(uart.Read(ns8250::kLsr) & ns8250::kLsrThrEmpty)) {
  }
}

void SetMcrBits(Uart8250& uart, uint8_t bits, bool on) {
  const uint8_t mcr = uart.Read(ns8250::kMcr);
  uart.Write(ns8250::kMcr, on ? (mcr | bits) : static_cast<uint8_t>(mcr & ~bits));
}

bool Carrier(Uart8250& uart) { return uart.Read(ns8250::kMsr) & ns8250::kMsrDcd; }

}  // namespace

Fossil::Fossil(std::array<Uart8250*, 4> ports) {
  for (size_t i = 0; i < ports.size(); ++i) ports_[i].uart = ports[i];
}

// Takes what the UART holds into the buffer; XON and XOFF steer sending when asked to.
void Fossil::Poll(Port& port) {
  Uart8250& uart = *port.uart;
  while (port.input.size() < kInputBufferSize &&
         (uart.Read(ns8250::kLsr) & ns8250::kLsrDataReady)) {
    const uint8_t byte = uart.Read(ns8250::kData);
    if ((port.flow & fossil_abi::kFlowObeyXonXoff) &&
        (byte == ascii::kXon || byte == ascii::kXoff)) {
      port.remoteStopped = byte == ascii::kXoff;
      continue;
    }
    port.input.push_back(byte);
  }
  if (port.input.size() < kInputBufferSize * 3 / 4) return;
  if ((port.flow & fossil_abi::kFlowSendXonXoff) && !port.xoffSent) {
    WaitThrEmpty(uart);
    uart.Write(ns8250::kData, ascii::kXoff);
    port.xoffSent = true;
  }
  if ((port.flow & fossil_abi::kFlowCtsRts) && !port.rtsDropped) {
    SetMcrBits(uart, ns8250::kMcrRts, false);
    port.rtsDropped = true;
  }
}

// Lets the remote send again once the buffer has drained to a quarter.
void Fossil::Release(Port& port) {
  if (port.input.size() > kInputBufferSize / 4) return;
  if (port.xoffSent) {
    WaitThrEmpty(*port.uart);
    port.uart->Write(ns8250::kData, ascii::kXon);
    port.xoffSent = false;
  }
  if (port.rtsDropped) {
    SetMcrBits(*port.uart, ns8250::kMcrRts, true);
    port.rtsDropped = false;
  }
}

uint16_t Fossil::Status(Port& port) {
  Poll(port);
  const uint8_t lsr = port.uart->Read(ns8250::kLsr);
  uint8_t line =
      lsr & (fossil_abi::kStatusRoom | fossil_abi::kStatusOutputEmpty | fossil_abi::kStatusOverrun);
  if (!port.input.empty()) line |= fossil_abi::kStatusDataAvailable;
  const uint8_t modem =
      (port.uart->Read(ns8250::kMsr) & ns8250::kMsrLineBits) | fossil_abi::kModemAlwaysSet;
  return Word(line, modem);
}

uint16_t Fossil::Transmit(Port& port, uint8_t byte) {
  Uart8250& uart = *port.uart;
  for (;;) {
    Poll(port);
    const uint8_t msr = uart.Read(ns8250::kMsr);
    const bool held = ((port.flow & fossil_abi::kFlowCtsRts) && !(msr & ns8250::kMsrCts)) ||
                      ((port.flow & fossil_abi::kFlowObeyXonXoff) && port.remoteStopped);
    // A dead line holds nothing back: the byte goes to nobody rather than wait for ever.
    if (held && (msr & ns8250::kMsrDcd)) {
      std::this_thread::sleep_for(kWaitPoll);
      continue;
    }
    if (uart.Read(ns8250::kLsr) & ns8250::kLsrThrEmpty) break;
  }
  uart.Write(ns8250::kData, byte);
  return Status(port);
}

uint16_t Fossil::Receive(Port& port) {
  for (;;) {
    Poll(port);
    if (!port.input.empty()) {
      const uint8_t byte = port.input.front();
      port.input.pop_front();
      Release(port);
      return byte;
    }
    // Waiting for a byte that cannot come would hang the caller: report a timeout instead.
    if (!Carrier(*port.uart)) return Word(fossil_abi::kStatusTimeout, 0);
    std::this_thread::sleep_for(kWaitPoll);
  }
}

void Fossil::Purge(Port& port) {
  port.input.clear();
  while (port.uart->Read(ns8250::kLsr) & ns8250::kLsrDataReady) port.uart->Read(ns8250::kData);
  Release(port);
}

void Fossil::Call(FossilRegisters& r) {
  if (r.dx >= ports_.size()) return;
  std::lock_guard lock(mutex_);
  Port& port = ports_[r.dx];
  Uart8250& uart = *port.uart;
  switch (High(r.ax)) {
    case fossil_abi::kSetLineParams:
      ProgramLine(uart, Low(r.ax), fossil_abi::kRates);
      r.ax = Status(port);
      break;
    case fossil_abi::kTransmitWait:
      r.ax = Word(High(Transmit(port, Low(r.ax))), Low(r.ax));
      break;
    case fossil_abi::kReceiveWait:
      r.ax = Receive(port);
      break;
    case fossil_abi::kStatus:
      r.ax = Status(port);
      break;
    case fossil_abi::kInitialise:  // the FOSSIL polls, so the UART raises no interrupt of its own
      port.active = true;
      port.remoteStopped = false;
      uart.Write(ns8250::kIer, 0);
      SetMcrBits(uart, ns8250::kMcrDtr | ns8250::kMcrRts, true);
      port.rtsDropped = false;
      port.xoffSent = false;
      Purge(port);
      r.ax = fossil_abi::kSignature;
      r.bx = Word(kRevision, fossil_abi::kMaxFunction);
      break;
    case fossil_abi::kDeinitialise:  // DTR stays as it is
      port.active = false;
      break;
    case fossil_abi::kSetDtr:
      SetMcrBits(uart, ns8250::kMcrDtr, Low(r.ax) != 0);
      break;
    case fossil_abi::kFlushOutput:  // wait until the transmitter is empty
      while (!(uart.Read(ns8250::kLsr) & ns8250::kLsrTransmitterEmpty)) {
      }
      break;
    case fossil_abi::kPurgeOutput:  // nothing is buffered beyond the UART
      break;
    case fossil_abi::kPurgeInput:
      Purge(port);
      break;
    case fossil_abi::kTransmitNoWait:
      if (uart.Read(ns8250::kLsr) & ns8250::kLsrThrEmpty) {
        uart.Write(ns8250::kData, Low(r.ax));
        r.ax = 1;
      } else {
        r.ax = 0;
      }
      break;
    case fossil_abi::kPeek:
      Poll(port);
      r.ax = port.input.empty() ? 0xFFFF : port.input.front();
      break;
    case fossil_abi::kFlowControl:
      port.flow = Low(r.ax) & (fossil_abi::kFlowObeyXonXoff | fossil_abi::kFlowCtsRts |
                               fossil_abi::kFlowSendXonXoff);
      if (!(port.flow & fossil_abi::kFlowObeyXonXoff)) port.remoteStopped = false;
      if (!(port.flow & fossil_abi::kFlowCtsRts) && port.rtsDropped) {
        SetMcrBits(uart, ns8250::kMcrRts, true);
        port.rtsDropped = false;
      }
      break;
    default:
      break;
  }
}

void BiosSerialCall(std::array<Uart8250*, 4> ports, FossilRegisters& r) {
  if (r.dx >= ports.size()) return;
  Uart8250& uart = *ports[r.dx];
  auto status = [&uart] {
    const uint8_t lsr = uart.Read(ns8250::kLsr);
    return Word(lsr, uart.Read(ns8250::kMsr));
  };
  switch (High(r.ax)) {
    case fossil_abi::kSetLineParams:  // the BIOS numbers its four functions as a FOSSIL does
      ProgramLine(uart, Low(r.ax), kBiosRates);
      r.ax = status();
      break;
    case fossil_abi::kTransmitWait:
      WaitThrEmpty(uart);
      uart.Write(ns8250::kData, Low(r.ax));
      r.ax = Word(High(status()), Low(r.ax));
      break;
    case fossil_abi::kReceiveWait: {
      const auto deadline = std::chrono::steady_clock::now() + kBiosReceiveTimeout;
      for (;;) {
        const uint8_t lsr = uart.Read(ns8250::kLsr);
        if (lsr & ns8250::kLsrDataReady) {
          r.ax = Word(lsr & ns8250::kLsrErrorBits, uart.Read(ns8250::kData));
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          r.ax = Word(fossil_abi::kStatusTimeout, Low(r.ax));
          break;
        }
        std::this_thread::sleep_for(kWaitPoll);
      }
      break;
    }
    case fossil_abi::kStatus:
      r.ax = status();
      break;
    default:  // no FOSSIL here: the registers come back as they went in
      break;
  }
}

}  // namespace brenvix
