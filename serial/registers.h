#pragma once
// What the driver knows of PC serial hardware: 8250 register offsets and bits, the 8259A pair,
// the COM port table, and the FOSSIL functions on int 14h. Named from the datasheets so that the
// driver never spells a bare offset.
#include <cstdint>

namespace brenvix::com8250 {

// Offsets from the UART's base address.
enum Offset : uint16_t {
  kData = 0,  // RBR on read, THR on write; divisor latch low while DLAB is set
  kIer = 1,   // divisor latch high while DLAB is set
  kIir = 2,
  kLcr = 3,
  kMcr = 4,
  kLsr = 5,
  kMsr = 6,
};
inline constexpr uint16_t kDivisorLow = kData;
inline constexpr uint16_t kDivisorHigh = kIer;

enum Ier : uint8_t { kIerReceivedData = 0x01 };
enum Lcr : uint8_t {
  kLcrWordLengthMask = 0x03,
  kLcrParityMask = 0x38,
  kLcrParityEven = 0x18,
  kLcrDlab = 0x80,
};
enum Mcr : uint8_t { kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08 };
enum Lsr : uint8_t { kLsrThrEmpty = 0x20 };
enum Msr : uint8_t { kMsrCts = 0x10, kMsrDcd = 0x80 };

// The divisor latch counts down from the 1.8432 MHz crystal divided by 16.
inline constexpr uint32_t kDivisorClock = 115200;

}  // namespace brenvix::com8250

namespace brenvix::pic8259 {

inline constexpr uint16_t kPrimaryCommand = 0x20;
inline constexpr uint16_t kPrimaryMask = 0x21;
inline constexpr uint16_t kSecondaryCommand = 0xA0;
inline constexpr uint16_t kSecondaryMask = 0xA1;
// EOI command for whichever level is in service.
inline constexpr uint8_t kEndOfInterrupt = 0x20;
// The secondary controller reaches the processor through line 2 of the primary.
inline constexpr uint8_t kCascadeBit = 0x04;

inline constexpr int kLinesPerController = 8;
inline constexpr int kLastLine = 15;
inline constexpr uint8_t kPrimaryVectorBase = 0x08;    // lines 0-7: vectors 08h-0Fh
inline constexpr uint8_t kSecondaryVectorBase = 0x68;  // lines 8-15: vectors 70h-77h

}  // namespace brenvix::pic8259

namespace brenvix::comports {

struct PortDefault {
  uint16_t base;
  int16_t irqLine;
};
// COM1 to COM4.
inline constexpr PortDefault kDefaults[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

}  // namespace brenvix::comports

namespace brenvix::fossil {

enum Function : uint8_t {
  kSetLineParams = 0x00,
  kTransmitWait = 0x01,
  kReceiveWait = 0x02,
  kStatus = 0x03,
  kInitialise = 0x04,
  kDeinitialise = 0x05,
  kSetDtr = 0x06,
  kPurgeInput = 0x0A,
  kFlowControl = 0x0F,
};
inline constexpr uint16_t kSignature = 0x1954;

// Line status (AH of function 03h) and modem status (AL).
inline constexpr uint8_t kLineDataReady = 0x01;
inline constexpr uint8_t kModemDcd = 0x80;

// The line-parameter byte of function 00h.
inline constexpr uint8_t kRateCodeMask = 0xE0;
inline constexpr uint8_t kParityOdd = 0x08;
inline constexpr uint8_t kParityEven = 0x18;
inline constexpr uint8_t kWord8 = 0x03;
inline constexpr uint8_t kWord7 = 0x02;

// The flow-control byte of function 0Fh.
inline constexpr uint8_t kFlowObeyXonXoff = 0x01;
inline constexpr uint8_t kFlowCtsRts = 0x02;
inline constexpr uint8_t kFlowSendXonXoff = 0x08;

// Not the FOSSIL's own "carrier lost" bit: the driver's ComNoCarrier answer in FOSSIL mode.
inline constexpr uint16_t kNoCarrier = 128;

}  // namespace brenvix::fossil

namespace brenvix::ascii {
inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kXoff = 0x13;
}  // namespace brenvix::ascii
