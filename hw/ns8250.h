#pragma once
// The 8250 UART as its datasheet names it: register offsets from the base address and the bits
// of each register. The driver and the emulated UART both spell registers with these names.
#include <cstdint>

namespace brenvix::ns8250 {

enum Offset : uint8_t {
  kData = 0,  // RBR on read, THR on write; divisor latch low while DLAB is set
  kIer = 1,   // divisor latch high while DLAB is set
  kIir = 2,
  kLcr = 3,
  kMcr = 4,
  kLsr = 5,
  kMsr = 6,
  kScratch = 7,
};
inline constexpr uint8_t kDivisorLow = kData;
inline constexpr uint8_t kDivisorHigh = kIer;

enum Ier : uint8_t {
  kIerReceivedData = 0x01,
  kIerThrEmpty = 0x02,
  kIerLineStatus = 0x04,
  kIerModemStatus = 0x08,
};
inline constexpr uint8_t kIerWritable = 0x0F;  // bits 4-7 always read 0

// IIR: the pending interrupt of highest priority, or none.
enum Iir : uint8_t {
  kIirModemStatus = 0x00,
  kIirNone = 0x01,
  kIirThrEmpty = 0x02,
  kIirReceivedData = 0x04,
  kIirLineStatus = 0x06,
};

enum WordLength : uint8_t { kWord5 = 0x00, kWord6 = 0x01, kWord7 = 0x02, kWord8 = 0x03 };
// The parity field of LCR (bits 3-5): enable, even, stick.
enum ParitySelect : uint8_t { kParityNone = 0x00, kParityOdd = 0x08, kParityEven = 0x18 };
enum Lcr : uint8_t {
  kLcrWordLengthMask = 0x03,
  kLcrTwoStopBits = 0x04,
  kLcrParityMask = 0x38,
  kLcrDlab = 0x80,
};

enum Mcr : uint8_t {
  kMcrDtr = 0x01,
  kMcrRts = 0x02,
  kMcrOut1 = 0x04,
  kMcrOut2 = 0x08,  // gates the interrupt output on a PC
  kMcrLoop = 0x10,
};
inline constexpr uint8_t kMcrWritable = 0x1F;  // bits 5-7 always read 0

enum Lsr : uint8_t {
  kLsrDataReady = 0x01,
  kLsrOverrun = 0x02,
  kLsrThrEmpty = 0x20,
  kLsrTransmitterEmpty = 0x40,
};
inline constexpr uint8_t kLsrErrorBits = 0x1E;  // overrun, parity, framing, break

enum Msr : uint8_t {
  kMsrDeltaCts = 0x01,
  kMsrDeltaDsr = 0x02,
  kMsrTrailingRi = 0x04,
  kMsrDeltaDcd = 0x08,
  kMsrCts = 0x10,
  kMsrDsr = 0x20,
  kMsrRi = 0x40,
  kMsrDcd = 0x80,
};
inline constexpr uint8_t kMsrLineBits = 0xF0;  // the four inputs as they are now, without deltas

// The divisor latch counts down from the 1.8432 MHz crystal divided by 16.
inline constexpr uint32_t kDivisorClock = 115200;

}  // namespace brenvix::ns8250
