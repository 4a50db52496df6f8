#include "pc/pic8259.h"

namespace brenvix {

namespace {

constexpr uint8_t kIcw1 = 0x10;  // command bit 4: start of initialisation
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kOcw3 = 0x08;  // command bits 4-3 = 01
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw2CommandMask = 0xE0;
constexpr uint8_t kOcw2SpecificEoi = 0x60;
constexpr uint8_t kCascadeBit = 1 << pic::kCascadeLine;

// As the BIOS leaves them: the serial lines, line 5 and line 7 masked on the primary; on the
// secondary only the mouse, coprocessor and disk lines open.
constexpr uint8_t kPowerOnPrimaryMask = 0xB8;
constexpr uint8_t kPowerOnSecondaryMask = 0x8F;

void ClearHighestInService(uint8_t& isr) {
  for (int line = 0; line < 8; ++line) {
    if (isr & (1 << line)) {
      isr = static_cast<uint8_t>(isr & ~(1 << line));
      return;
    }
  }
}

}  // namespace

Pic8259Pair::Pic8259Pair() {
  primary_.vectorBase = 0x08;
  primary_.imr = kPowerOnPrimaryMask;
  secondary_.vectorBase = 0x70;
  secondary_.imr = kPowerOnSecondaryMask;
}

bool Pic8259Pair::Decodes(uint16_t port) {
  return port == pic::kPrimaryCommand || port == pic::kPrimaryData ||
         port == pic::kSecondaryCommand || port == pic::kSecondaryData;
}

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
  if (value & kIcw1) {
    c.irr = c.isr = c.imr = 0;
    c.readIsr = false;
    c.initStep = 1;
    c.expectIcw4 = value & kIcw1NeedsIcw4;
    c.single = value & kIcw1Single;
    return;
  }
  if (value & kOcw3) {
    if (value & kOcw3ReadRegister) c.readIsr = value & kOcw3ReadIsr;
    return;
  }
  switch (value & kOcw2CommandMask) {
    case pic::kNonSpecificEoi:
      ClearHighestInService(c.isr);
      break;
    case kOcw2SpecificEoi:
      c.isr = static_cast<uint8_t>(c.isr & ~(1 << (value & 7)));
      break;
    default:  // priority rotation is not used on a PC
      break;
  }
}

void Pic8259Pair::WriteData(Controller& c, uint8_t value) {
  switch (c.initStep) {
    case 1:
      c.vectorBase = value & 0xF8;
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
  if (line < 0 || line > 15 || line == pic::kCascadeLine) return;
  std::lock_guard lock(mutex_);
  Controller& c = line >= 8 ? secondary_ : primary_;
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
  for (int line = 0; line < 8; ++line) {
    const uint8_t bit = static_cast<uint8_t>(1 << line);
    if (c.isr & bit) return -1;  // equal or higher priority in service
    if (open & bit) return line;
  }
  return -1;
}

bool Pic8259Pair::SecondaryRequesting() const {
  return BestRequest(secondary_, secondary_.irr) >= 0;
}

int Pic8259Pair::PrimaryBest() const {
  const uint8_t cascade = SecondaryRequesting() ? kCascadeBit : 0;
  return BestRequest(primary_, static_cast<uint8_t>((primary_.irr & ~kCascadeBit) | cascade));
}

bool Pic8259Pair::Deliverable() const {
  std::lock_guard lock(mutex_);
  return PrimaryBest() >= 0;
}

std::optional<uint8_t> Pic8259Pair::Acknowledge() {
  std::lock_guard lock(mutex_);
  const int line = PrimaryBest();
  if (line < 0) return std::nullopt;
  if (line == pic::kCascadeLine) {
    const int secondaryLine = BestRequest(secondary_, secondary_.irr);
    const uint8_t bit = static_cast<uint8_t>(1 << secondaryLine);
    secondary_.irr = static_cast<uint8_t>(secondary_.irr & ~bit);
    secondary_.isr |= bit;
    primary_.isr |= kCascadeBit;
    return static_cast<uint8_t>(secondary_.vectorBase + secondaryLine);
  }
  const uint8_t bit = static_cast<uint8_t>(1 << line);
  primary_.irr = static_cast<uint8_t>(primary_.irr & ~bit);
  primary_.isr |= bit;
  return static_cast<uint8_t>(primary_.vectorBase + line);
}

}  // namespace brenvix
