// FOSSIL mode: the int 14h calls of an open, the refused rates, and one call per operation, all
// on fossilPort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/comdriver.h"
#include "tests/serial/fake_hardware.h"

namespace brenvix::testing {
namespace {

using Log = std::vector<std::string>;

// Opens the driver with the last argument 1, which selects FOSSIL mode, and compares the logged
// int 14h calls with expected ones. irqWord starts at 7 so that a test can see ComOpen overwrite
// it, with the FOSSIL's answer or with 0 for a refused rate. DX carries fossilPort, one less than
// the COM number.
struct Fossil : DriverOnFake {
  uint16_t irqWord = 7;
  uint16_t Open(int16_t port, uint32_t rate, uint16_t dataBits = 8, uint16_t parity = 0,
                uint16_t flow = 3) {
    return ComOpen(com, port, irqWord, dataBits, parity, rate, flow, 1);
  }
};

std::string Call(unsigned ax, unsigned dx) {
  return "int14 ax=" + Hex(ax, 4) + " bx=0000 dx=" + Hex(dx, 4);
}

TEST(FossilOpen, InitialiseThenLineParametersThenFlowControl) {
  Fossil f;
  f.hw.fossilAnswers = {0x1954};
  EXPECT_EQ(f.Open(2, 2400), 0x1954);
  EXPECT_EQ(f.irqWord, 0x1954);
  EXPECT_EQ(f.hw.log, (Log{Call(0x0400, 1), Call(0x00A3, 1), Call(0x0F0B, 1)}));
  EXPECT_EQ(f.com.portState, PortState::kFossil);
  EXPECT_EQ(f.com.fossilPort, 1);
}

// The rate code fills bits 7 to 5, parity bits 4 and 3, data bits the lowest two. Eight data bits
// give 3 and the other sizes here give 2, while parity 3 counts as none: 9600, 6, 3 is 0xE0 + 0 +
// 2 = 0xE2.
TEST(FossilOpen, LineParameterByte) {
  const struct {
    uint32_t rate;
    uint16_t dataBits, parity;
    uint8_t params;
  } cases[] = {
      {300, 8, 0, 0x43},  {1200, 7, 1, 0x8A},  {2400, 8, 2, 0xBB},  {4800, 5, 0, 0xC2},
      {9600, 6, 3, 0xE2}, {19200, 8, 0, 0x03}, {38400, 8, 1, 0x2B},
  };
  for (const auto& c : cases) {
    Fossil f;
    f.hw.fossilAnswers = {0x1954};
    f.Open(1, c.rate, c.dataBits, c.parity);
    ASSERT_EQ(f.hw.log.size(), 3u) << c.rate;
    EXPECT_EQ(f.hw.log[1], Call(0x0000 | c.params, 0)) << c.rate;
  }
}

TEST(FossilOpen, RateZeroSendsNoLineParametersAndKeepsTheRateCode) {
  Fossil f;
  // A resting answer serves both opens, where a queued one would be used up by the first.
  f.hw.fossilResting = {{0x04, 0x1954}};
  f.Open(1, 9600, 8, 0);
  f.hw.ClearLog();
  f.Open(1, 0, 7, 2);
  EXPECT_EQ(f.hw.log, (Log{Call(0x0400, 0), Call(0x0F0B, 0)}));
  EXPECT_EQ(f.com.fossilParams, 0xFA) << "9600 kept, 7 data bits and even parity composed";
}

TEST(FossilOpen, RefusedRatesCallNothing) {
  // 0x10000 + 300 would pass for 300 if the rate were cut to 16 bits.
  for (uint32_t rate : {600u, 115200u, 57600u, 110u, 0x10000u + 300u, 0xFFFFFFFFu}) {
    Fossil f;
    EXPECT_EQ(f.Open(1, rate), 0) << rate;
    EXPECT_EQ(f.irqWord, 0) << rate;
    EXPECT_EQ(f.hw.log, Log{}) << rate;
    EXPECT_EQ(f.com.portState, PortState::kFossil) << rate;
  }
}

TEST(FossilOpen, FlowControlByte) {
  // Values are matched whole, not bit by bit: 0xFFFF has both flow bits set and still gives 0.
  const std::pair<uint16_t, unsigned> cases[] = {{0, 0x00}, {1, 0x09}, {2, 0x02},
                                                 {3, 0x0B}, {4, 0x00}, {0xFFFF, 0x00}};
  for (auto [flow, byte] : cases) {
    Fossil f;
    f.hw.fossilAnswers = {0x1954};
    f.Open(1, 0, 8, 0, flow);
    EXPECT_EQ(f.hw.log, (Log{Call(0x0400, 0), Call(0x0F00 | byte, 0)})) << flow;
  }
}

TEST(FossilOpen, WithoutTheSignatureOnlyInitialiseIsCalled) {
  Fossil f;
  f.hw.fossilAnswers = {0x0400};  // nothing resident: AX comes back as it went in
  EXPECT_EQ(f.Open(1, 2400), 0x0400);
  EXPECT_EQ(f.irqWord, 0x0400);
  EXPECT_EQ(f.hw.log, Log{Call(0x0400, 0)});
  EXPECT_EQ(f.com.portState, PortState::kFossil);
}

TEST(FossilOperations, EveryCallIsOnFossilPort) {
  Fossil f;
  f.hw.fossilResting = {{0x04, 0x1954}, {0x03, 0x0180}, {0x02, 0x0041}};
  f.Open(2, 0);
  f.hw.ClearLog();
  ComFlush(f.com);
  EXPECT_EQ(ComCharReady(f.com), 1);
  EXPECT_EQ(ComGetChar(f.com), 'A');
  EXPECT_EQ(ComPutChar(f.com, 0x142), 1);
  ComSetDTR(f.com, 1);
  ComSetDTR(f.com, 0);
  ComSetRTS(f.com, 0);
  EXPECT_EQ(ComModemStatus(f.com), 0);
  EXPECT_EQ(ComNoCarrier(f.com), 0);
  ComClose(f.com);
  // After the two DTR calls only a status read and the close follow, so setting RTS and asking for
  // the modem status call nothing. ComPutChar sends just the low byte of 0x142.
  EXPECT_EQ(f.hw.log, (Log{Call(0x0A00, 1), Call(0x0300, 1), Call(0x0300, 1), Call(0x0200, 1),
                           Call(0x0300, 1), Call(0x0142, 1), Call(0x0601, 1), Call(0x0600, 1),
                           Call(0x0300, 1), Call(0x0500, 1)}));
  EXPECT_EQ(f.com.portState, PortState::kClosed);
}

TEST(FossilOperations, StatusAnswers) {
  const struct {
    uint16_t status;
    uint16_t ready, noCarrier;
  } cases[] = {{0x0180, 1, 0}, {0x0080, 0, 0}, {0x0100, 1, 128}, {0x607F, 0, 128}, {0xFFFF, 1, 0}};
  for (const auto& c : cases) {
    Fossil f;
    f.hw.fossilResting = {{0x04, 0x1954}, {0x03, c.status}};
    f.Open(1, 0);
    // Watch mode 0 keeps carrier out of the ready answer; otherwise 0x0100, a byte without
    // carrier, would not report ready.
    ComCarrierWatch(f.com, 0);
    EXPECT_EQ(ComCharReady(f.com), c.ready) << Hex(c.status, 4);
    EXPECT_EQ(ComNoCarrier(f.com), c.noCarrier) << Hex(c.status, 4);
    EXPECT_EQ(ComLineStatus(f.com), c.noCarrier) << Hex(c.status, 4);
  }
}

}  // namespace
}  // namespace brenvix::testing
