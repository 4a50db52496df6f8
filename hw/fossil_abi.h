#pragma once
// The FOSSIL interface on int 14h: function numbers in AH, the signature function 04h answers,
// the status bits of function 03h, the line-parameter byte of 00h and the flow bits of 0Fh.
#include <cstdint>

namespace brenvix::fossil_abi {

enum Function : uint8_t {
  kSetLineParams = 0x00,
  kTransmitWait = 0x01,
  kReceiveWait = 0x02,
  kStatus = 0x03,
  kInitialise = 0x04,
  kDeinitialise = 0x05,
  kSetDtr = 0x06,
  kFlushOutput = 0x08,
  kPurgeOutput = 0x09,
  kPurgeInput = 0x0A,
  kTransmitNoWait = 0x0B,
  kPeek = 0x0C,
  kFlowControl = 0x0F,
};
inline constexpr uint8_t kMaxFunction = 0x0F;
// What function 04h answers in AX when a FOSSIL is loaded.
inline constexpr uint16_t kSignature = 0x1954;

// Function 03h: line status in AH, modem status in AL.
inline constexpr uint8_t kStatusDataAvailable = 0x01;  // AH
inline constexpr uint8_t kStatusOverrun = 0x02;
inline constexpr uint8_t kStatusRoom = 0x20;
inline constexpr uint8_t kStatusOutputEmpty = 0x40;
inline constexpr uint8_t kStatusTimeout = 0x80;
inline constexpr uint8_t kModemAlwaysSet = 0x08;  // AL
inline constexpr uint8_t kModemDcd = 0x80;

// Function 00h's parameter byte: rate code in bits 5-7, parity in 3-4, stop bits in 2, word in 0-1.
inline constexpr uint8_t kRateCodeMask = 0xE0;
inline constexpr int kRateCodeShift = 5;
inline constexpr uint8_t kParityMask = 0x18;  // 00 or 10 none, 01 odd, 11 even
inline constexpr uint8_t kParityOdd = 0x08;
inline constexpr uint8_t kParityEven = 0x18;
inline constexpr uint8_t kWord7 = 0x02;
inline constexpr uint8_t kWord8 = 0x03;
// The rates the eight rate codes select, in code order (a FOSSIL's own table, not the BIOS's).
inline constexpr uint32_t kRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// Function 0Fh's flow bits.
inline constexpr uint8_t kFlowObeyXonXoff = 0x01;  // stop sending on the remote's XOFF
inline constexpr uint8_t kFlowCtsRts = 0x02;
inline constexpr uint8_t kFlowSendXonXoff = 0x08;  // send XOFF when the input buffer fills

}  // namespace brenvix::fossil_abi
