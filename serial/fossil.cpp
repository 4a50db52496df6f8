// FOSSIL mode: every operation is one int 14h call on fossilPort; the FOSSIL owns the port, its
// buffers and its flow control.
#include <cstdint>

#include "serial/com_modes.h"
#include "serial/comdriver.h"
#include "serial/registers.h"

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

// Rate code for bits 7-5 of the line-parameter byte; false for a rate the FOSSIL cannot take.
bool RateCode(uint32_t rate, uint8_t& code) {
  switch (rate) {
    case 300:
      code = 0x40;
      return true;
    case 1200:
      code = 0x80;
      return true;
    case 2400:
      code = 0xA0;
      return true;
    case 4800:
      code = 0xC0;
      return true;
    case 9600:
      code = 0xE0;
      return true;
    case 19200:
      code = 0x00;
      return true;
    case 38400:
      code = 0x20;
      return true;
    default:
      return false;
  }
}

uint8_t FlowByte(uint16_t flow) {
  switch (flow) {
    case 1:
      return fossil::kFlowObeyXonXoff | fossil::kFlowSendXonXoff;
    case 2:
      return fossil::kFlowCtsRts;
    case 3:
      return fossil::kFlowObeyXonXoff | fossil::kFlowCtsRts | fossil::kFlowSendXonXoff;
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
  uint8_t params = com.fossilParams & fossil::kRateCodeMask;
  params |= dataBits == 8 ? fossil::kWord8 : fossil::kWord7;
  if (parity == 1) params |= fossil::kParityOdd;
  if (parity == 2) params |= fossil::kParityEven;
  com.fossilParams = params;

  uint8_t code = 0;
  if (rate != 0) {
    if ((rate >> 16) != 0 || !RateCode(rate, code)) {
      irqWord = 0;
      return 0;
    }
    com.fossilParams = static_cast<uint8_t>((com.fossilParams & ~fossil::kRateCodeMask) | code);
  }

  uint16_t answer = Call(com, fossil::kInitialise);
  if (answer == fossil::kSignature) {
    if (rate != 0) Call(com, fossil::kSetLineParams, com.fossilParams);
    Call(com, fossil::kFlowControl, FlowByte(flow));
  }
  irqWord = answer;
  return answer;
}

void FossilClose(ComDriver& com) {
  Call(com, fossil::kDeinitialise);
  com.portState = PortState::kClosed;
}

void FossilFlush(ComDriver& com) { Call(com, fossil::kPurgeInput); }

uint16_t FossilCharReady(ComDriver& com) {
  uint8_t lineStatus = static_cast<uint8_t>(Call(com, fossil::kStatus) >> 8);
  return (lineStatus & fossil::kLineDataReady) != 0 ? 1 : 0;
}

uint16_t FossilGetChar(ComDriver& com) { return Call(com, fossil::kReceiveWait) & 0xFF; }

uint16_t FossilPutChar(ComDriver& com, uint16_t byte) {
  if (FossilNoCarrier(com) != 0 && GivesUpWithoutCarrier(com)) return 0;
  Call(com, fossil::kTransmitWait, static_cast<uint8_t>(byte & 0xFF));
  return 1;
}

uint16_t FossilNoCarrier(ComDriver& com) {
  uint8_t modemStatus = static_cast<uint8_t>(Call(com, fossil::kStatus) & 0xFF);
  return (modemStatus & fossil::kModemDcd) == 0 ? fossil::kNoCarrier : 0;
}

void FossilSetDtr(ComDriver& com, uint16_t on) {
  Call(com, fossil::kSetDtr, static_cast<uint8_t>(on & 0xFF));
}

}  // namespace brenvix
