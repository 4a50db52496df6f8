// FOSSIL mode: every operation is one int 14h call on fossilPort; the FOSSIL owns the port, its
// buffers and its flow control.
#include <cstdint>
#include <iterator>

#include "hw/fossil_abi.h"
#include "serial/com_modes.h"
#include "serial/comdriver.h"

namespace brenvix {
namespace {

// AH = function, AL = parameter byte, DX = port; the answer is whatever AX holds afterwards.
uint16_t Call(ComDriver& com, uint8_t function, uint8_t parameter = 0) {
  FossilRegisters registers;
  registers.ax = static_cast<uint16_t>((function << 8) | parameter);
  registers.dx = com.fossilPort;
  com.hardware->Int14(registers);
  return registers.ax;
}

// What ComNoCarrier answers in FOSSIL mode when the FOSSIL reports no carrier.
constexpr uint16_t kNoCarrier = 128;
// A FOSSIL has a code for 600 bits per second too, but an open does not take that rate.
constexpr uint32_t kRefusedRate = 600;

// Rate code for bits 7-5 of the line-parameter byte; false for a rate the FOSSIL cannot take.
bool RateCode(uint32_t rate, uint8_t& code) {
  if (rate == kRefusedRate) return false;
  for (size_t i = 0; i < std::size(fossil_abi::kRates); ++i) {
    if (fossil_abi::kRates[i] == rate) {
      code = static_cast<uint8_t>(i << fossil_abi::kRateCodeShift);
      return true;
    }
  }
  return false;
}

uint8_t FlowByte(uint16_t flow) {
  switch (flow) {
    case kComFlowXonXoff:
      return fossil_abi::kFlowObeyXonXoff | fossil_abi::kFlowSendXonXoff;
    case kComFlowRtsCts:
      return fossil_abi::kFlowCtsRts;
    case kComFlowBoth:
      return fossil_abi::kFlowObeyXonXoff | fossil_abi::kFlowCtsRts | fossil_abi::kFlowSendXonXoff;
    default:
      return 0x00;
  }
}

}  // namespace

uint16_t FossilOpen(ComDriver& com, int16_t port, uint16_t& irqWord, uint16_t dataBits,
                    uint16_t parity, uint32_t rate, uint16_t flow) {
  com.portState = PortState::kFossil;
  com.fossilPort = static_cast<uint16_t>(port - 1);

  // Only the word length and parity are composed here; the rate code stays from an earlier open
  // unless a rate is given, and the stop-bit field is always one stop bit.
  uint8_t params = com.fossilParams & fossil_abi::kRateCodeMask;
  params |= dataBits == 8 ? fossil_abi::kWord8 : fossil_abi::kWord7;
  if (parity == kComParityOdd) params |= fossil_abi::kParityOdd;
  if (parity == kComParityEven) params |= fossil_abi::kParityEven;
  com.fossilParams = params;

  uint8_t code = 0;
  if (rate != 0) {
    if ((rate >> 16) != 0 || !RateCode(rate, code)) {
      irqWord = 0;
      return 0;
    }
    com.fossilParams = static_cast<uint8_t>((com.fossilParams & ~fossil_abi::kRateCodeMask) | code);
  }

  uint16_t answer = Call(com, fossil_abi::kInitialise);
  if (answer == fossil_abi::kSignature) {
    if (rate != 0) Call(com, fossil_abi::kSetLineParams, com.fossilParams);
    Call(com, fossil_abi::kFlowControl, FlowByte(flow));
  }
  irqWord = answer;
  return answer;
}

void FossilClose(ComDriver& com) {
  Call(com, fossil_abi::kDeinitialise);
  com.portState = PortState::kClosed;
}

void FossilFlush(ComDriver& com) { Call(com, fossil_abi::kPurgeInput); }

uint16_t FossilCharReady(ComDriver& com) {
  uint8_t lineStatus = static_cast<uint8_t>(Call(com, fossil_abi::kStatus) >> 8);
  return (lineStatus & fossil_abi::kStatusDataAvailable) != 0 ? 1 : 0;
}

uint16_t FossilGetChar(ComDriver& com) { return Call(com, fossil_abi::kReceiveWait) & 0xFF; }

uint16_t FossilPutChar(ComDriver& com, uint16_t byte) {
  if (FossilNoCarrier(com) != 0 && GivesUpWithoutCarrier(com)) return 0;
  Call(com, fossil_abi::kTransmitWait, static_cast<uint8_t>(byte & 0xFF));
  return 1;
}

uint16_t FossilNoCarrier(ComDriver& com) {
  uint8_t modemStatus = static_cast<uint8_t>(Call(com, fossil_abi::kStatus) & 0xFF);
  return (modemStatus & fossil_abi::kModemDcd) == 0 ? kNoCarrier : 0;
}

void FossilSetDtr(ComDriver& com, uint16_t on) {
  Call(com, fossil_abi::kSetDtr, static_cast<uint8_t>(on & 0xFF));
}

}  // namespace brenvix
