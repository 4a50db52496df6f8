// Direct mode: the driver programs the 8250 itself, receives through its own interrupt handler
// into RxRing, sends by polling LSR and does XON/XOFF and RTS/CTS flow control.
#include <cstdint>

#include "hw/ascii.h"
#include "hw/i8259.h"
#include "hw/ns8250.h"
#include "hw/pc_com_ports.h"
#include "serial/com_modes.h"
#include "serial/comdriver.h"

namespace brenvix {
namespace {

using namespace ns8250;

// Flow control holds the sender back above this many held bytes and lets it go below the other.
constexpr int16_t kHoldAbove = 1536;
constexpr int16_t kReleaseBelow = 512;

struct PortChoice {
  uint16_t base = 0;
  int16_t irqLine = -1;  // -1: no usable line, the open is refused
};

// Ports 1-4 take their table line unless overridden; a base address must bring its own line.
// A line the two controllers do not have (or none at all) is refused rather than guessed.
PortChoice ChoosePort(int16_t port, uint16_t irqOverride) {
  PortChoice choice;
  if (port >= 1 && port <= 4) {
    choice.base = pc_com_ports::kBase[port - 1];
    choice.irqLine =
        irqOverride != 0 ? static_cast<int16_t>(irqOverride) : pc_com_ports::kIrq[port - 1];
  } else {
    choice.base = static_cast<uint16_t>(port);
    choice.irqLine = irqOverride != 0 ? static_cast<int16_t>(irqOverride) : -1;
  }
  if (irqOverride > i8259::kLastLine) choice.irqLine = -1;
  return choice;
}

bool OnSecondary(int16_t line) { return line >= i8259::kLinesPerController; }

uint8_t In(ComDriver& com, uint16_t offset) {
  return com.hardware->In(static_cast<uint16_t>(com.portBase + offset));
}
void Out(ComDriver& com, uint16_t offset, uint8_t value) {
  com.hardware->Out(static_cast<uint16_t>(com.portBase + offset), value);
}

// Positions run up to kRxRingSize and wrap only when next used; compare them wrapped.
int Wrapped(int position) { return position >= kRxRingSize ? 0 : position; }
bool RingEmpty(const ComDriver& com) {
  return Wrapped(com.ringHead.load(std::memory_order_acquire)) ==
         Wrapped(com.ringTail.load(std::memory_order_acquire));
}

void SendEndOfInterrupt(ComDriver& com) {
  if (OnSecondary(com.irqLine)) {
    com.hardware->Out(i8259::kSecondaryCommand, i8259::kNonSpecificEoi);
  }
  com.hardware->Out(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);
}

// The sender was held back; a take or a flush has made room again.
void ReleaseSender(ComDriver& com) {
  // The exchange makes this and the handler's own re-check send one XON between them.
  if (com.heldCount.load() < kReleaseBelow && com.xoffSent.exchange(false)) {
    ComPutChar(com, ascii::kXon);
  }
  if (com.rtsCtsFlow.load() && com.heldCount.load() < kReleaseBelow) {
    uint8_t mcr = In(com, kMcr);
    if ((mcr & kMcrRts) == 0) Out(com, kMcr, mcr | kMcrRts);
  }
}

// ComOpen's parity code as LCR's parity field; codes 3 to 7 go into the field as they are.
uint8_t ParityField(uint16_t parity) {
  switch (parity) {
    case kComParityNone:
      return kParityNone;
    case kComParityOdd:
      return kParityOdd;
    case kComParityEven:
      return kParityEven;
    default:
      return static_cast<uint8_t>((parity * 8) & kLcrParityMask);
  }
}

void SetLineSettings(ComDriver& com, uint16_t dataBits, uint16_t parity, uint32_t rate) {
  com.openRate = rate;
  com.savedLcr = In(com, kLcr);
  uint8_t lcr = static_cast<uint8_t>((dataBits - 1) & kLcrWordLengthMask);
  lcr |= ParityField(parity);
  lcr |= kLcrDlab;
  com.lcrShadow = lcr;
  Out(com, kLcr, com.lcrShadow);
  com.savedDivisorLow = In(com, kDivisorLow);
  com.savedDivisorHigh = In(com, kDivisorHigh);
  uint32_t divisor = ComBaudDivisor(rate);
  Out(com, kDivisorLow, static_cast<uint8_t>(divisor & 0xFF));
  Out(com, kDivisorHigh, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  com.lcrShadow = static_cast<uint8_t>(com.lcrShadow & ~kLcrDlab);
  Out(com, kLcr, com.lcrShadow);
}

void UnmaskLine(ComDriver& com, bool firstOpen) {
  Hardware& hw = *com.hardware;
  hw.DisableInterrupts();
  if (!OnSecondary(com.irqLine)) {
    if (firstOpen) com.savedPrimaryMask = hw.In(i8259::kPrimaryMask) & com.irqMaskBit;
    hw.Out(i8259::kPrimaryMask, hw.In(i8259::kPrimaryMask) & ~com.irqMaskBit);
  } else {
    if (firstOpen) {
      com.savedPrimaryMask = hw.In(i8259::kPrimaryMask) & i8259::kCascadeBit;
      com.savedSecondaryMask = hw.In(i8259::kSecondaryMask) & com.irqMaskBit;
    }
    hw.Out(i8259::kSecondaryMask, hw.In(i8259::kSecondaryMask) & ~com.irqMaskBit);
    hw.Out(i8259::kPrimaryMask, hw.In(i8259::kPrimaryMask) & ~i8259::kCascadeBit);
  }
  hw.EnableInterrupts();
}

void RestoreMasks(ComDriver& com) {
  Hardware& hw = *com.hardware;
  hw.DisableInterrupts();
  if (OnSecondary(com.irqLine)) {
    hw.Out(i8259::kSecondaryMask, hw.In(i8259::kSecondaryMask) | com.savedSecondaryMask);
  }
  hw.Out(i8259::kPrimaryMask, hw.In(i8259::kPrimaryMask) | com.savedPrimaryMask);
  hw.EnableInterrupts();
}

// Waits for a condition of the hardware or of the remote; without carrier (watched) it gives up.
// Between two looks it rests until the PC reports a change, so that a stalled line costs nothing.
template <typename Condition>
bool WaitUnlessCarrierLost(ComDriver& com, Condition ready) {
  for (;;) {
    const uint64_t seen = com.hardware->ChangeCount();
    if (ready()) return true;
    if (DirectNoCarrier(com) != 0 && GivesUpWithoutCarrier(com)) return false;
    com.hardware->WaitForChange(seen);
  }
}

}  // namespace

uint32_t ComBaudDivisor(uint32_t rate) { return rate == 0 ? 0 : kDivisorClock / rate; }

int DirectPortNumber(const ComDriver& com) {
  for (size_t i = 0; i < pc_com_ports::kBase.size(); ++i) {
    if (pc_com_ports::kBase[i] == com.portBase) return static_cast<int>(i + 1);
  }
  return 0;
}

bool DirectIsOtherPort(const ComDriver& com, int16_t port, uint16_t irqOverride) {
  PortChoice choice = ChoosePort(port, irqOverride);
  return choice.base != com.portBase || choice.irqLine != com.irqLine;
}

uint16_t DirectOpen(ComDriver& com, int16_t port, uint16_t irqOverride, uint16_t dataBits,
                    uint16_t parity, uint32_t rate, uint16_t flow) {
  PortChoice choice = ChoosePort(port, irqOverride);
  if (choice.irqLine < 0) return 0;
  const bool firstOpen = com.portState != PortState::kDirect;
  Hardware& hw = *com.hardware;

  if (flow == kComFlowXonXoff) {
    com.xonXoffFlow.store(true);
  } else if (flow == kComFlowRtsCts) {
    com.rtsCtsFlow.store(true);
  } else if (flow != kComFlowNone) {
    com.xonXoffFlow.store(true);
    com.rtsCtsFlow.store(true);
  }

  // A re-open finds these already holding the same values; the installed handler reads them, so
  // they are written only while no handler of ours is installed.
  if (firstOpen) {
    com.portBase = choice.base;
    com.irqLine = choice.irqLine;
    if (OnSecondary(com.irqLine)) {
      const int secondaryLine = com.irqLine - i8259::kLinesPerController;
      com.vectorNumber = static_cast<uint8_t>(i8259::kSecondaryVectorBase + secondaryLine);
      com.irqMaskBit = static_cast<uint8_t>(1u << secondaryLine);
    } else {
      com.vectorNumber = static_cast<uint8_t>(com.irqLine + i8259::kPrimaryVectorBase);
      com.irqMaskBit = static_cast<uint8_t>(1u << com.irqLine);
    }
  }

  if (rate != 0) SetLineSettings(com, dataBits, parity, rate);

  if (firstOpen) com.savedVector = hw.GetVector(com.vectorNumber);
  hw.SetVector(com.vectorNumber, InterruptVector{&ComInterruptHandler, &com});

  if (firstOpen) com.savedMcr = In(com, kMcr);
  Out(com, kMcr, In(com, kMcr) | kMcrDtr | kMcrRts | kMcrOut2);

  UnmaskLine(com, firstOpen);

  if (firstOpen) com.savedIer = In(com, kIer);
  Out(com, kIer, kIerReceivedData);

  SendEndOfInterrupt(com);

  In(com, kData);
  In(com, kIir);
  In(com, kLsr);
  uint8_t msr = In(com, kMsr);

  com.portState = PortState::kDirect;
  return msr;
}

void DirectClose(ComDriver& com) {
  com.hardware->SetVector(com.vectorNumber, com.savedVector);
  RestoreMasks(com);
  Out(com, kIer, com.savedIer);
  Out(com, kMcr, com.savedMcr);
  if (com.openRate != 0) {
    Out(com, kLcr, kLcrDlab);
    Out(com, kDivisorLow, com.savedDivisorLow);
    Out(com, kDivisorHigh, com.savedDivisorHigh);
    Out(com, kLcr, com.savedLcr);
  }
  com.portState = PortState::kClosed;
}

void DirectFlush(ComDriver& com) {
  com.hardware->DisableInterrupts();
  com.ringHead.store(0);
  com.ringTail.store(0);
  com.heldCount.store(0);
  com.hardware->EnableInterrupts();
  ReleaseSender(com);
}

uint16_t DirectCharReady(ComDriver& com) { return RingEmpty(com) ? 0 : 1; }

uint16_t DirectGetChar(ComDriver& com) {
  if (RingEmpty(com)) return 0;
  int tail = Wrapped(com.ringTail.load(std::memory_order_relaxed));
  com.heldCount.fetch_sub(1);
  ReleaseSender(com);
  uint8_t byte = com.RxRing[tail];
  // Only now is the slot free for the handler.
  com.ringTail.store(tail + 1, std::memory_order_release);
  return byte;
}

uint16_t DirectPutChar(ComDriver& com, uint16_t byte) {
  if (com.rtsCtsFlow.load() &&
      !WaitUnlessCarrierLost(com, [&] { return (In(com, kMsr) & kMsrCts) != 0; })) {
    return 0;
  }
  if (!WaitUnlessCarrierLost(com, [&] { return !com.xoffReceived.load(); })) return 0;
  if (!WaitUnlessCarrierLost(com, [&] { return (In(com, kLsr) & kLsrThrEmpty) != 0; })) {
    return 0;
  }
  Out(com, kData, static_cast<uint8_t>(byte & 0xFF));
  return 1;
}

uint16_t DirectNoCarrier(ComDriver& com) { return (In(com, kMsr) & kMsrDcd) == 0 ? 1 : 0; }

void DirectSetMcrBit(ComDriver& com, Mcr bit, uint16_t on) {
  if (on != 0) {
    com.savedMcr |= bit;
    Out(com, kMcr, In(com, kMcr) | bit | kMcrOut2);
  } else {
    com.savedMcr = static_cast<uint8_t>(com.savedMcr & ~bit);
    Out(com, kMcr, static_cast<uint8_t>((In(com, kMcr) & ~bit) | kMcrOut2));
  }
}

uint16_t DirectModemStatus(ComDriver& com) { return In(com, kMsr); }

// Runs with interrupts disabled (the processor entered it so): one received byte per interrupt.
void ComInterruptHandler(void* context) {
  ComDriver& com = *static_cast<ComDriver*>(context);
  SendEndOfInterrupt(com);

  int head = Wrapped(com.ringHead.load(std::memory_order_relaxed));
  com.ringHead.store(head, std::memory_order_relaxed);
  uint8_t byte = In(com, kData);

  bool flowByte = com.xonXoffFlow.load() && (byte == ascii::kXoff || byte == ascii::kXon);
  if (flowByte) {
    com.xoffReceived.store(byte == ascii::kXoff);
  } else {
    int next = head + 1;
    int tail = Wrapped(com.ringTail.load(std::memory_order_acquire));
    if (Wrapped(next) == tail) {
      // Full: the unread bytes stay as they are; this one is lost.
      com.droppedBytes.fetch_add(1, std::memory_order_relaxed);
    } else {
      com.RxRing[head] = byte;
      com.ringHead.store(next, std::memory_order_release);
      com.heldCount.fetch_add(1);
    }
  }

  if (com.xonXoffFlow.load() && !com.xoffSent.load() && com.heldCount.load() > kHoldAbove) {
    while ((In(com, kLsr) & kLsrThrEmpty) == 0) {
    }
    Out(com, kData, ascii::kXoff);
    com.xoffSent.store(true);
    // On the emulated PC the main flow takes bytes while this runs on the line's thread: when it
    // emptied the ring below the release mark before xoffSent was set, it sent no XON, and no
    // later read would. The sender is let go here instead. (One processor never gets here.)
    if (com.heldCount.load() < kReleaseBelow && com.xoffSent.exchange(false)) {
      while ((In(com, kLsr) & kLsrThrEmpty) == 0) {
      }
      Out(com, kData, ascii::kXon);
    }
  }
  if (com.rtsCtsFlow.load() && com.heldCount.load() > kHoldAbove) {
    uint8_t mcr = In(com, kMcr);
    if ((mcr & kMcrRts) != 0) Out(com, kMcr, static_cast<uint8_t>(mcr & ~kMcrRts));
    // Likewise for RTS: a ring emptied meanwhile would leave it low for good.
    if (com.heldCount.load() < kReleaseBelow) {
      mcr = In(com, kMcr);
      if ((mcr & kMcrRts) == 0) Out(com, kMcr, static_cast<uint8_t>(mcr | kMcrRts));
    }
  }
}

}  // namespace brenvix
