/*
 * Models two cascaded interrupt controllers as request, in-service and mask bits, and decides
 * which request reaches the processor next. SetRequest latches rising edges, Deliverable reports
 * whether one can be taken, and Acknowledge moves it into service and yields its vector. It then
 * blocks its own and lower priorities on its controller until an end-of-interrupt command arrives
 * through Write. The public calls that touch this state take mutex_; the private helpers expect it
 * to be held already.
 */
#include "pc/pic8259.h"

#include "hw/i8259.h"

namespace brenvix {

namespace {

// As the BIOS leaves them: the serial lines, line 5 and line 7 masked on the primary; on the
// secondary only the mouse, coprocessor and disk lines open.
constexpr uint8_t kPowerOnPrimaryMask = 0xB8;
constexpr uint8_t kPowerOnSecondaryMask = 0x8F;

// The lowest set bit has the highest priority, so 0x14 becomes 0x10; zero stays zero.
void ClearHighestInService(uint8_t& isr) {
  for (int line = 0; line < i8259::kLinesPerController; ++line) {
    if (isr & (1 << line)) {
      isr = static_cast<uint8_t>(isr & ~(1 << line));
      return;
    }
  }
}

}  // namespace

Pic8259Pair::Pic8259Pair() {
  primary_.vectorBase = i8259::kPrimaryVectorBase;
  primary_.imr = kPowerOnPrimaryMask;
  secondary_.vectorBase = i8259::kSecondaryVectorBase;
  secondary_.imr = kPowerOnSecondaryMask;
}

bool Pic8259Pair::Decodes(uint16_t port) {
  return port == i8259::kPrimaryCommand || port == i8259::kPrimaryMask ||
         port == i8259::kSecondaryCommand || port == i8259::kSecondaryMask;
}

// Bit 7 of the port tells A0h/A1h from 20h/21h and bit 0 picks the mask register, so callers must
// check Decodes first.
uint8_t Pic8259Pair::Read(uint16_t port) {
  std::lock_guard lock(mutex_);
  Controller& c = (port & 0x80) ? secondary_ : primary_;
  if (port & 1) return c.imr;
  return c.readIsr ? c.isr : c.irr;
}

void Pic8259Pair::Write(uint16_t port, uint8_t value) {
  std::lock_guard lock(mutex_);
  Controller& c = (port & 0x80) ? secondary_ : primary_;
  if (port & 1) {
    WriteData(c, value);
  } else {
    WriteCommand(c, value);
  }
}

void Pic8259Pair::WriteCommand(Controller& c, uint8_t value) {
  if (value & i8259::kIcw1) {
    // The input levels are kept, so a line still high needs a fall and a new rise before it
    // latches again.
    c.irr = c.isr = c.imr = 0;
    c.readIsr = false;
    c.initStep = 1;
    c.expectIcw4 = value & i8259::kIcw1NeedsIcw4;
    c.single = value & i8259::kIcw1Single;
    return;
  }
  if (value & i8259::kOcw3) {
    if (value & i8259::kOcw3ReadRegister) c.readIsr = value & i8259::kOcw3ReadIsrBit;
    return;
  }
  switch (value & i8259::kOcw2CommandMask) {
    case i8259::kNonSpecificEoi:
      ClearHighestInService(c.isr);
      break;
    case i8259::kSpecificEoi:
      c.isr = static_cast<uint8_t>(c.isr & ~(1 << (value & i8259::kOcw2LevelMask)));
      break;
    default:  // priority rotation is not used on a PC
      break;
  }
}

void Pic8259Pair::WriteData(Controller& c, uint8_t value) {
  switch (c.initStep) {
    case 1:
      c.vectorBase = value & i8259::kIcw2VectorMask;
      // With a cascade and ICW4 expected the steps run 1, 2, 3, 0; single without ICW4 goes
      // straight back to 0, where data writes set the mask again.
      c.initStep = !c.single ? 2 : (c.expectIcw4 ? 3 : 0);
      return;
    case 2:  // ICW3: the cascade wiring is fixed here
      c.initStep = c.expectIcw4 ? 3 : 0;
      return;
    case 3:  // ICW4: 8086 mode is all there is
      c.initStep = 0;
      return;
    default:
      c.imr = value;
  }
}

void Pic8259Pair::SetRequest(int line, bool level) {
  if (line < 0 || line > i8259::kLastLine || line == i8259::kCascadeLine) return;
  std::lock_guard lock(mutex_);
  Controller& c = line >= i8259::kLinesPerController ? secondary_ : primary_;
  const uint8_t bit = static_cast<uint8_t>(1 << (line & 7));
  if (level) {
    if (!(c.level & bit)) c.irr |= bit;  // the rising edge latches
    c.level |= bit;
  } else {
    // A request withdrawn before it was acknowledged is gone.
    c.irr = static_cast<uint8_t>(c.irr & ~bit);
    c.level = static_cast<uint8_t>(c.level & ~bit);
  }
}

int Pic8259Pair::BestRequest(const Controller& c, uint8_t requests) {
  const uint8_t open = static_cast<uint8_t>(requests & ~c.imr);
  for (int line = 0; line < i8259::kLinesPerController; ++line) {
    const uint8_t bit = static_cast<uint8_t>(1 << line);
    if (c.isr & bit) return -1;  // equal or higher priority in service
    if (open & bit) return line;
  }
  return -1;
}

bool Pic8259Pair::SecondaryRequesting() const {
  return BestRequest(secondary_, secondary_.irr) >= 0;
}

// The cascade bit is computed afresh from the secondary, never latched, so it vanishes with the
// secondary's request.
int Pic8259Pair::PrimaryBest() const {
  const uint8_t cascade = SecondaryRequesting() ? i8259::kCascadeBit : 0;
  return BestRequest(primary_,
                     static_cast<uint8_t>((primary_.irr & ~i8259::kCascadeBit) | cascade));
}

bool Pic8259Pair::Deliverable() const {
  std::lock_guard lock(mutex_);
  return PrimaryBest() >= 0;
}

std::optional<uint8_t> Pic8259Pair::Acknowledge() {
  std::lock_guard lock(mutex_);
  const int line = PrimaryBest();
  if (line < 0) return std::nullopt;
  if (line == i8259::kCascadeLine) {
    // Cannot be -1: PrimaryBest saw this request under the same lock.
    const int secondaryLine = BestRequest(secondary_, secondary_.irr);
    const uint8_t bit = static_cast<uint8_t>(1 << secondaryLine);
    secondary_.irr = static_cast<uint8_t>(secondary_.irr & ~bit);
    secondary_.isr |= bit;
    // Both controllers now have a line in service, so the handler owes an end of interrupt to
    // each.
    primary_.isr |= i8259::kCascadeBit;
    return static_cast<uint8_t>(secondary_.vectorBase + secondaryLine);
  }
  const uint8_t bit = static_cast<uint8_t>(1 << line);
  primary_.irr = static_cast<uint8_t>(primary_.irr & ~bit);
  primary_.isr |= bit;
  return static_cast<uint8_t>(primary_.vectorBase + line);
}

}  // namespace brenvix
