#pragma once
// The PC's pair of 8259A interrupt controllers: their I/O ports, the commands the driver sends
// and the vectors their lines raise.
#include <cstdint>

namespace brenvix::i8259 {

inline constexpr uint16_t kPrimaryCommand = 0x20;
inline constexpr uint16_t kPrimaryMask = 0x21;  // the data port: IMR, and ICW2-ICW4
inline constexpr uint16_t kSecondaryCommand = 0xA0;
inline constexpr uint16_t kSecondaryMask = 0xA1;

// OCW2: end of interrupt for whichever level is in service.
inline constexpr uint8_t kNonSpecificEoi = 0x20;

// The secondary controller reaches the processor through line 2 of the primary.
inline constexpr int kCascadeLine = 2;
inline constexpr uint8_t kCascadeBit = 1 << kCascadeLine;

inline constexpr int kLinesPerController = 8;
inline constexpr int kLastLine = 15;
// The vectors the BIOS programs: lines 0-7 raise 08h-0Fh, lines 8-15 raise 70h-77h.
inline constexpr uint8_t kPrimaryVectorBase = 0x08;
inline constexpr uint8_t kSecondaryVectorBase = 0x70;

}  // namespace brenvix::i8259
