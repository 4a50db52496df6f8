#include "pc/fossil.h"

#include <chrono>
#include <thread>

namespace brenvix {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// While the FOSSIL waits for a byte or for the remote to let it send, it looks again this often.
constexpr auto kWaitPoll = std::chrono::microseconds(200);
// The BIOS gives up on a receive after about this long.
constexpr auto kBiosReceiveTimeout = std::chrono::milliseconds(50);

constexpr uint32_t kDivisorClock = 115200;
// Rate codes in bits 7-5 of the line-parameter byte.
constexpr uint32_t kFossilRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint32_t kBiosRates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

uint8_t High(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
uint8_t Low(uint16_t word) { return static_cast<uint8_t>(word); }
uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

// Both services take the same parameter byte apart from the rate table: bits 4-3 parity (01 odd,
// 11 even, else none), bit 2 two stop bits, bits 1-0 word length.
void ProgramLine(Uart8250& uart, uint8_t parameters, const uint32_t (&rates)[8]) {
  uint8_t lcr = parameters & 0x07;
  const uint8_t parity = (parameters >> 3) & 3;
  if (parity == 1) lcr |= 0x08;
  if (parity == 3) lcr |= 0x18;
  const uint32_t divisor = kDivisorClock / rates[parameters >> 5];
  uart.Write(uart::kLcr, lcr | uart::kLcrDlab);
  uart.Write(uart::kData, static_cast<uint8_t>(divisor));
  uart.Write(uart::kIer, static_cast<uint8_t>(divisor >> 8));
  uart.Write(uart::kLcr, lcr);
}

void WaitThrEmpty(Uart8250& uart) {
  while (!(uart.Read(uart::kLsr) & uart::kLsrThrEmpty)) {
  }
}

void SetMcrBits(Uart8250& uart, uint8_t bits, bool on) {
  const uint8_t mcr = uart.Read(uart::kMcr);
  uart.Write(uart::kMcr, on ? (mcr | bits) : static_cast<uint8_t>(mcr & ~bits));
}

bool Carrier(Uart8250& uart) { return uart.Read(uart::kMsr) & uart::kMsrDcd; }

}  // namespace

Fossil::Fossil(std::array<Uart8250*, 4> ports) {
  for (size_t i = 0; i < ports.size(); ++i) ports_[i].uart = ports[i];
}

// Takes what the UART holds into the buffer; XON and XOFF steer sending when asked to.
void Fossil::Poll(Port& port) {
  Uart8250& uart = *port.uart;
  while (port.input.size() < fossil::kInputBufferSize &&
         (uart.Read(uart::kLsr) & uart::kLsrDataReady)) {
    const uint8_t byte = uart.Read(uart::kData);
    if ((port.flow & fossil::kFlowXonXoffSending) && (byte == kXon || byte == kXoff)) {
      port.remoteStopped = byte == kXoff;
      continue;
    }
    port.input.push_back(byte);
  }
  if (port.input.size() < fossil::kInputBufferSize * 3 / 4) return;
  if ((port.flow & fossil::kFlowXonXoffReceiving) && !port.xoffSent) {
    WaitThrEmpty(uart);
    uart.Write(uart::kData, kXoff);
    port.xoffSent = true;
  }
  if ((port.flow & fossil::kFlowCtsRts) && !port.rtsDropped) {
    SetMcrBits(uart, uart::kMcrRts, false);
    port.rtsDropped = true;
  }
}

// Lets the remote send again once the buffer has drained to a quarter.
void Fossil::Release(Port& port) {
  if (port.input.size() > fossil::kInputBufferSize / 4) return;
  if (port.xoffSent) {
    WaitThrEmpty(*port.uart);
    port.uart->Write(uart::kData, kXon);
    port.xoffSent = false;
  }
  if (port.rtsDropped) {
    SetMcrBits(*port.uart, uart::kMcrRts, true);
    port.rtsDropped = false;
  }
}

uint16_t Fossil::Status(Port& port) {
  Poll(port);
  const uint8_t lsr = port.uart->Read(uart::kLsr);
  uint8_t line = lsr & (fossil::kStatusRoom | fossil::kStatusOutputEmpty | fossil::kStatusOverrun);
  if (!port.input.empty()) line |= fossil::kStatusDataAvailable;
  const uint8_t modem = (port.uart->Read(uart::kMsr) & 0xF0) | fossil::kModemAlwaysSet;
  return Word(line, modem);
}

uint16_t Fossil::Transmit(Port& port, uint8_t byte) {
  Uart8250& uart = *port.uart;
  for (;;) {
    Poll(port);
    const uint8_t msr = uart.Read(uart::kMsr);
    const bool held = ((port.flow & fossil::kFlowCtsRts) && !(msr & uart::kMsrCts)) ||
                      ((port.flow & fossil::kFlowXonXoffSending) && port.remoteStopped);
    // A dead line holds nothing back: the byte goes to nobody rather than wait for ever.
    if (held && (msr & uart::kMsrDcd)) {
      std::this_thread::sleep_for(kWaitPoll);
      continue;
    }
    if (uart.Read(uart::kLsr) & uart::kLsrThrEmpty) break;
  }
  uart.Write(uart::kData, byte);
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
    if (!Carrier(*port.uart)) return Word(fossil::kStatusTimeout, 0);
    std::this_thread::sleep_for(kWaitPoll);
  }
}

void Fossil::Purge(Port& port) {
  port.input.clear();
  while (port.uart->Read(uart::kLsr) & uart::kLsrDataReady) port.uart->Read(uart::kData);
  Release(port);
}

void Fossil::Call(FossilRegisters& r) {
  if (r.dx >= ports_.size()) return;
  std::lock_guard lock(mutex_);
  Port& port = ports_[r.dx];
  Uart8250& uart = *port.uart;
  switch (High(r.ax)) {
    case 0x00:  // set line parameters
      ProgramLine(uart, Low(r.ax), kFossilRates);
      r.ax = Status(port);
      break;
    case 0x01:  // transmit with wait
      r.ax = Word(High(Transmit(port, Low(r.ax))), Low(r.ax));
      break;
    case 0x02:  // receive with wait
      r.ax = Receive(port);
      break;
    case 0x03:  // status
      r.ax = Status(port);
      break;
    case 0x04:  // initialise: the FOSSIL polls, so the UART raises no interrupt of its own
      port.active = true;
      port.remoteStopped = false;
      uart.Write(uart::kIer, 0);
      SetMcrBits(uart, uart::kMcrDtr | uart::kMcrRts, true);
      port.rtsDropped = false;
      port.xoffSent = false;
      Purge(port);
      r.ax = fossil::kSignature;
      r.bx = Word(fossil::kRevision, fossil::kMaxFunction);
      break;
    case 0x05:  // deinitialise; DTR stays as it is
      port.active = false;
      break;
    case 0x06:  // DTR
      SetMcrBits(uart, uart::kMcrDtr, Low(r.ax) != 0);
      break;
    case 0x08:  // flush output: wait until the transmitter is empty
      while (!(uart.Read(uart::kLsr) & uart::kLsrTransmitterEmpty)) {
      }
      break;
    case 0x09:  // purge output: nothing is buffered beyond the UART
      break;
    case 0x0A:  // purge input
      Purge(port);
      break;
    case 0x0B:  // transmit without wait
      if (uart.Read(uart::kLsr) & uart::kLsrThrEmpty) {
        uart.Write(uart::kData, Low(r.ax));
        r.ax = 1;
      } else {
        r.ax = 0;
      }
      break;
    case 0x0C:  // peek
      Poll(port);
      r.ax = port.input.empty() ? 0xFFFF : port.input.front();
      break;
    case 0x0F:  // flow control
      port.flow = Low(r.ax) & (fossil::kFlowXonXoffSending | fossil::kFlowCtsRts |
                               fossil::kFlowXonXoffReceiving);
      if (!(port.flow & fossil::kFlowXonXoffSending)) port.remoteStopped = false;
      if (!(port.flow & fossil::kFlowCtsRts) && port.rtsDropped) {
        SetMcrBits(uart, uart::kMcrRts, true);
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
    const uint8_t lsr = uart.Read(uart::kLsr);
    return Word(lsr, uart.Read(uart::kMsr));
  };
  switch (High(r.ax)) {
    case 0x00:
      ProgramLine(uart, Low(r.ax), kBiosRates);
      r.ax = status();
      break;
    case 0x01:
      WaitThrEmpty(uart);
      uart.Write(uart::kData, Low(r.ax));
      r.ax = Word(High(status()), Low(r.ax));
      break;
    case 0x02: {
      const auto deadline = std::chrono::steady_clock::now() + kBiosReceiveTimeout;
      for (;;) {
        const uint8_t lsr = uart.Read(uart::kLsr);
        if (lsr & uart::kLsrDataReady) {
          r.ax = Word(lsr & 0x1E, uart.Read(uart::kData));
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          r.ax = Word(fossil::kStatusTimeout, Low(r.ax));
          break;
        }
        std::this_thread::sleep_for(kWaitPoll);
      }
      break;
    }
    case 0x03:
      r.ax = status();
      break;
    default:  // no FOSSIL here: the registers come back as they went in
      break;
  }
}

}  // namespace brenvix
