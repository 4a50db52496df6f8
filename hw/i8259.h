#pragma once
// The PC's pair of 8259A interrupt controllers: their I/O ports, the commands the driver sends
// and the vectors their lines raise.
#include <cstdint>

namespace brenvix::i8259 {

inline constexpr uint16_t kPrimaryCommand = 0x20;
inline constexpr uint16_t kPrimaryMask = 0x21;  // the data port: IMR, and ICW2-ICW4
inline constexpr uint16_t kSecondaryCommand = 0xA0;
inline constexpr uint16_t kSecondaryMask = 0xA1;

// Command port: ICW1 starts an initialisation (ICW2-ICW4 follow on the data port), else OCW2 or
// OCW3. Data port: ICW2 takes the vector base in bits 3-7.
inline constexpr uint8_t kIcw1 = 0x10;
inline constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
inline constexpr uint8_t kIcw1Single = 0x02;  // no cascade: no ICW3 follows
inline constexpr uint8_t kIcw2VectorMask = 0xF8;
// OCW2: end of interrupt for whichever level is in service, or for the level in bits 0-2.
inline constexpr uint8_t kOcw2CommandMask = 0xE0;
inline constexpr uint8_t kNonSpecificEoi = 0x20;
inline constexpr uint8_t kSpecificEoi = 0x60;
inline constexpr uint8_t kOcw2LevelMask = 0x07;
// OCW3 (bits 4-3 = 01): bit 1 asks for a register on the command port, bit 0 picks ISR over IRR.
inline constexpr uint8_t kOcw3 = 0x08;
inline constexpr uint8_t kOcw3ReadRegister = 0x02;
inline constexpr uint8_t kOcw3ReadIsrBit = 0x01;
inline constexpr uint8_t kOcw3ReadIrr = kOcw3 | kOcw3ReadRegister;
inline constexpr uint8_t kOcw3ReadIsr = kOcw3 | kOcw3ReadRegister | kOcw3ReadIsrBit;

// The secondary controller reaches the processor through line 2 of the primary.
inline constexpr int kCascadeLine = 2;
inline constexpr uint8_t kCascadeBit = 1 << kCascadeLine;

inline constexpr int kLinesPerController = 8;
inline constexpr int kLastLine = 15;
// The vectors the BIOS programs: lines 0-7 raise 08h-0Fh, lines 8-15 raise 70h-77h.
inline constexpr uint8_t kPrimaryVectorBase = 0x08;
inline constexpr uint8_t kSecondaryVectorBase = 0x70;
inline constexpr uint8_t kSecondaryLastVector = kSecondaryVectorBase + kLinesPerController - 1;

}  // namespace brenvix::i8259
