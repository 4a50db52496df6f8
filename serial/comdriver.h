#pragma once
// The serial-port driver: one state for one PC serial port, driven directly (8250 UART, own
// interrupt handler, receive ring, XON/XOFF and RTS/CTS) or through a resident FOSSIL.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "serial/hardware.h"

namespace brenvix {

enum class PortState { kNoPort, kDirect, kFossil, kClosed };

inline constexpr int kRxRingSize = 2048;
// With ringHead == ringTail meaning empty, one slot always stays free: a byte that arrives while
// 2047 are held is dropped (and counted) rather than overwrite one not yet taken.
inline constexpr int kRxRingCapacity = kRxRingSize - 1;

struct ComDriver {
  // What the driver is wired to: the hardware (needed before any ComOpen of a nonzero port; a
  // driver without a port never reaches for it), and the platform's EventRaise (may be empty).
  Hardware* hardware = nullptr;
  std::function<void()> eventRaise;

  // Common to both modes.
  PortState portState = PortState::kNoPort;
  int16_t carrierWatch = 2;
  uint16_t fossilPort = 0;
  uint8_t fossilParams = 0;

  // Direct mode.
  uint16_t portBase = 0;
  int16_t irqLine = 0;
  uint8_t vectorNumber = 0;
  uint8_t irqMaskBit = 0;
  uint8_t lcrShadow = 0;
  uint32_t openRate = 0;
  uint8_t savedLcr = 0, savedDivisorLow = 0, savedDivisorHigh = 0;
  InterruptVector savedVector;
  uint8_t savedMcr = 0;
  uint8_t savedIer = 0;
  uint8_t savedPrimaryMask = 0;
  uint8_t savedSecondaryMask = 0;
  std::array<uint8_t, kRxRingSize> RxRing{};
  std::atomic<int> ringHead{0};  // the handler's alone (ComFlush resets it with interrupts off)
  std::atomic<int> ringTail{0};  // the main flow's alone (the handler reads it to see a full ring)
  std::atomic<int16_t> heldCount{0};
  std::atomic<bool> xonXoffFlow{false};
  std::atomic<bool> rtsCtsFlow{false};
  std::atomic<bool> xoffReceived{false};
  std::atomic<bool> xoffSent{false};
  std::atomic<uint64_t> droppedBytes{0};  // bytes that found the ring full, never stored
};

// ComOpen's parity and flow codes, named for reading; callers pass them as the plain numbers.
inline constexpr uint16_t kComParityNone = 0;
inline constexpr uint16_t kComParityOdd = 1;
inline constexpr uint16_t kComParityEven = 2;
inline constexpr uint16_t kComFlowNone = 0;
inline constexpr uint16_t kComFlowXonXoff = 1;
inline constexpr uint16_t kComFlowRtsCts = 2;
inline constexpr uint16_t kComFlowBoth = 3;

uint16_t ComOpen(ComDriver& com, int16_t port, uint16_t& irqWord, uint16_t dataBits,
                 uint16_t parity, uint32_t rate, uint16_t flow, uint16_t useFossil);
void ComClose(ComDriver& com);
void ComFlush(ComDriver& com);
uint16_t ComCharReady(ComDriver& com);
uint16_t ComGetChar(ComDriver& com);
uint16_t ComPutChar(ComDriver& com, uint16_t byte);
void ComPutString(ComDriver& com, const std::string& text);
uint16_t ComNoCarrier(ComDriver& com);
void ComCarrierWatch(ComDriver& com, int16_t mode);
uint16_t ComLineStatus(ComDriver& com);
void ComSetDTR(ComDriver& com, uint16_t on);
void ComSetRTS(ComDriver& com, uint16_t on);
uint16_t ComModemStatus(ComDriver& com);
const char* ComIdent();
// The COM port, 1 to 4, whose UART the driver has open in direct mode (a port opened by its base
// address counts when that is one of theirs); 0 in any other state.
int ComOpenPortNumber(const ComDriver& com);
uint32_t ComBaudDivisor(uint32_t rate);
// The direct-mode receive interrupt routine; context is the ComDriver.
void ComInterruptHandler(void* context);

}  // namespace brenvix
