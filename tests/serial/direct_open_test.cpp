// Opening and closing the port in direct mode: the exact register sequence of an open, the port
// table, line settings, and what a close gives back after first opens and re-opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/comdriver.h"
#include "tests/serial/fake_hardware.h"

namespace brenvix::testing {
namespace {

using Log = std::vector<std::string>;

// With irq 0 a port from 1 to 4 takes its usual line, and rate 0 leaves the line settings alone.
// The result is the modem status the open reads last, or 0 when it refuses the line.
uint16_t OpenDirect(ComDriver& com, int16_t port, uint16_t irq = 0, uint32_t rate = 0,
                    uint16_t dataBits = 8, uint16_t parity = 0, uint16_t flow = 3) {
  uint16_t irqWord = irq;
  uint16_t result = ComOpen(com, port, irqWord, dataBits, parity, rate, flow, 0);
  EXPECT_EQ(irqWord, irq) << "direct mode never writes irqWord";
  return result;
}

// The log up to (not including) the first entry that starts with `prefix`.
Log Before(const Log& log, const std::string& prefix) {
  Log head;
  for (const auto& entry : log) {
    if (entry.rfind(prefix, 0) == 0) break;
    head.push_back(entry);
  }
  return head;
}

TEST(DirectOpen, FirstOpenRunsEveryStepInOrder) {
  DriverOnFake d;
  d.hw.Script({{0x3EC, 0x00},
               {0x3EC, 0x00},
               {0x021, 0xB8},
               {0x021, 0xB8},
               {0x3E9, 0x00},
               {0x3E8, 0x41},
               {0x3EA, 0x01},
               {0x3ED, 0x60},
               {0x3EE, 0xB0}});
  EXPECT_EQ(OpenDirect(d.com, 3), 0xB0);
  EXPECT_TRUE(d.hw.ScriptUsedUp());
  EXPECT_TRUE(d.hw.faults.empty());
  EXPECT_EQ(d.hw.log,
            (Log{"getvec 0C", "setvec 0C driver", "in 3EC=00", "in 3EC=00", "out 3EC 0B", "cli",
                 "in 021=B8", "in 021=B8", "out 021 A8", "sti", "in 3E9=00", "out 3E9 01",
                 "out 020 20", "in 3E8=41", "in 3EA=01", "in 3ED=60", "in 3EE=B0"}));
  EXPECT_EQ(d.com.portState, PortState::kDirect);
  EXPECT_TRUE(d.com.xonXoffFlow);
  EXPECT_TRUE(d.com.rtsCtsFlow);
}

TEST(DirectOpen, ReOpenSavesNothingAndRedoesTheRest) {
  DriverOnFake d;
  OpenDirect(d.com, 1);
  d.hw.ClearLog();
  d.hw.Script(
      {{0x3FC, 0x00}, {0x021, 0xFF}, {0x3F8, 0x00}, {0x3FA, 0x01}, {0x3FD, 0x60}, {0x3FE, 0x30}});
  EXPECT_EQ(OpenDirect(d.com, 1), 0x30);
  EXPECT_TRUE(d.hw.ScriptUsedUp());
  EXPECT_TRUE(d.hw.faults.empty());
  // There is no getvec, no read of IER, and one read each of MCR and the mask: saving again would
  // put the driver's own values over those the first open found.
  EXPECT_EQ(d.hw.log, (Log{"setvec 0C driver", "in 3FC=00", "out 3FC 0B", "cli", "in 021=FF",
                           "out 021 EF", "sti", "out 3F9 01", "out 020 20", "in 3F8=00",
                           "in 3FA=01", "in 3FD=60", "in 3FE=30"}));
}

TEST(DirectOpen, SecondaryLineSendsEndOfInterruptToBothControllers) {
  DriverOnFake d;
  d.hw.registers = {{0x21, 0xFF}, {0xA1, 0xFF}};
  OpenDirect(d.com, 1, 10);
  EXPECT_EQ(
      Before(d.hw.log, "in 3F9"),
      (Log{"getvec 72", "setvec 72 driver", "in 3FC=00", "in 3FC=00", "out 3FC 0B", "cli",
           "in 021=FF", "in 0A1=FF", "in 0A1=FF", "out 0A1 FB", "in 021=FF", "out 021 FB", "sti"}));
  Log afterIer;
  bool seen = false;
  for (const auto& entry : d.hw.log) {
    if (seen) afterIer.push_back(entry);
    if (entry == "out 3F9 01") seen = true;
  }
  EXPECT_EQ(Before(afterIer, "in "), (Log{"out 0A0 20", "out 020 20"}));
}

struct PortCase {
  int16_t port;
  uint16_t irq;
  uint16_t base;
  int16_t line;
  uint8_t vector;
  uint8_t maskBit;
};

TEST(DirectOpen, PortTableAndLines) {
  const PortCase cases[] = {
      {3, 0, 0x3E8, 4, 0x0C, 0x10},     {2, 5, 0x2F8, 5, 0x0D, 0x20},
      {1, 10, 0x3F8, 10, 0x72, 0x04},   {1, 0, 0x3F8, 4, 0x0C, 0x10},
      {2, 0, 0x2F8, 3, 0x0B, 0x08},     {4, 0, 0x2E8, 3, 0x0B, 0x08},
      {0x2A0, 7, 0x2A0, 7, 0x0F, 0x80}, {0x280, 15, 0x280, 15, 0x77, 0x80},
      {0x280, 8, 0x280, 8, 0x70, 0x01},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE("port " + Hex(c.port, 3) + " irq " + std::to_string(c.irq));
    DriverOnFake d;
    d.hw.registers = {{0x21, 0xFF}, {0xA1, 0xFF}};
    OpenDirect(d.com, c.port, c.irq);
    EXPECT_EQ(d.com.portBase, c.base);
    EXPECT_EQ(d.com.irqLine, c.line);
    EXPECT_EQ(d.com.vectorNumber, c.vector);
    EXPECT_EQ(d.com.irqMaskBit, c.maskBit);
    EXPECT_TRUE(d.hw.DriverInstalledAt(c.vector));
    EXPECT_EQ(d.hw.registers[c.base + 1], 0x01) << "receive interrupt only";
    EXPECT_EQ(d.hw.registers[c.base + 4], 0x0B);
    if (c.line >= 8) {
      EXPECT_EQ(d.hw.registers[0xA1], 0xFF & ~c.maskBit);
      EXPECT_EQ(d.hw.registers[0x21], 0xFB);
    } else {
      EXPECT_EQ(d.hw.registers[0x21], 0xFF & ~c.maskBit);
      EXPECT_EQ(d.hw.registers[0xA1], 0xFF) << "secondary untouched";
    }
  }
}

TEST(DirectOpen, SecondaryLineCloseRestoresWhicheverBitsWereSet) {
  struct MaskCase {
    uint8_t primary, secondary;
  };
  // Bit 04h is what counts in both masks. With FBh and FFh the first controller's bit was clear
  // before the open, so the close must leave it clear and set the second's alone. B8h and 8Bh have
  // both clear already.
  for (MaskCase before :
       {MaskCase{0xFF, 0xFF}, MaskCase{0xFB, 0xFF}, MaskCase{0xFF, 0xFB}, MaskCase{0xB8, 0x8B}}) {
    SCOPED_TRACE("masks " + Hex(before.primary) + " " + Hex(before.secondary));
    DriverOnFake d;
    d.hw.registers = {{0x21, before.primary}, {0xA1, before.secondary}};
    OpenDirect(d.com, 1, 10);
    EXPECT_EQ(d.hw.registers[0x21] & 0x04, 0);
    EXPECT_EQ(d.hw.registers[0xA1] & 0x04, 0);
    ComClose(d.com);
    EXPECT_EQ(d.hw.registers[0x21], before.primary);
    EXPECT_EQ(d.hw.registers[0xA1], before.secondary);
    EXPECT_EQ(d.hw.vectors[0x72].routine, &FirmwareRoutine);
  }
}

struct LineCase {
  uint32_t rate;
  uint16_t dataBits, parity;
  Log expected;
};

TEST(DirectOpen, LineSettingsWhenARateIsGiven) {
  // The divisor is 115200 / rate: 2400 gives 48, 30h, and 300 gives 384, 0180h, sent as 80h then
  // 01h. Line control holds data bits minus 5 in its low bits; parity 1 adds 08h, 2 and 3 add 18h,
  // 5 adds 28h, so 7 bits with parity 2 make 1Ah. Bit 80h is on while 3F8h and 3F9h are to reach
  // the divisor, and the last write turns it off.
  const LineCase cases[] = {
      {2400,
       8,
       0,
       {"in 3FB=03", "out 3FB 83", "in 3F8=03", "in 3F9=00", "out 3F8 30", "out 3F9 00",
        "out 3FB 03"}},
      {9600,
       7,
       2,
       {"in 3FB=03", "out 3FB 9A", "in 3F8=03", "in 3F9=00", "out 3F8 0C", "out 3F9 00",
        "out 3FB 1A"}},
      {300,
       8,
       0,
       {"in 3FB=03", "out 3FB 83", "in 3F8=03", "in 3F9=00", "out 3F8 80", "out 3F9 01",
        "out 3FB 03"}},
      {1200,
       5,
       5,
       {"in 3FB=03", "out 3FB A8", "in 3F8=03", "in 3F9=00", "out 3F8 60", "out 3F9 00",
        "out 3FB 28"}},
      {115200,
       6,
       1,
       {"in 3FB=03", "out 3FB 89", "in 3F8=03", "in 3F9=00", "out 3F8 01", "out 3F9 00",
        "out 3FB 09"}},
      {19200,
       7,
       3,
       {"in 3FB=03", "out 3FB 9A", "in 3F8=03", "in 3F9=00", "out 3F8 06", "out 3F9 00",
        "out 3FB 1A"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    DriverOnFake d;
    d.hw.Script({{0x3FB, 0x03}, {0x3F8, 0x03}, {0x3F9, 0x00}});
    OpenDirect(d.com, 1, 0, c.rate, c.dataBits, c.parity);
    EXPECT_EQ(Before(d.hw.log, "getvec"), c.expected);
    EXPECT_EQ(d.com.openRate, c.rate);
  }
}

TEST(DirectOpen, RateZeroLeavesLineControlAndDivisorAlone) {
  DriverOnFake d;
  d.hw.registers = {{0x21, 0xB8}, {0x3F9, 0x05}, {0x3FC, 0x01}};
  OpenDirect(d.com, 1, 0, 0);
  OpenDirect(d.com, 1, 0, 0);
  EXPECT_EQ(Before(d.hw.log, "getvec"), Log{});
  d.hw.ClearLog();
  ComClose(d.com);
  // No open set a rate, so there are no line settings to give back. The close returns the vector,
  // sets mask bit 10h again (A8h to B8h), then writes the IER 05h and MCR 01h that the first open
  // found.
  EXPECT_EQ(d.hw.log, (Log{"setvec 0C firmware", "cli", "in 021=A8", "out 021 B8", "sti",
                           "out 3F9 05", "out 3FC 01"}));
  for (const auto& entry : d.hw.log) EXPECT_EQ(entry.find("3FB"), std::string::npos) << entry;
  EXPECT_EQ(d.com.portState, PortState::kClosed);
}

TEST(DirectOpen, CloseRestoresTheLineSettingsOfTheLastOpenThatSetARate) {
  DriverOnFake d;
  d.hw.registers = {{0x3FB, 0x1A}, {0x3F8, 0x03}, {0x3F9, 0x00}};
  OpenDirect(d.com, 1, 0, 2400);
  // The line as 2400 8N1 left it is what the next rate-setting open finds and saves.
  d.hw.registers[0x3F8] = 0x30;
  // The open left its IER value 01h at this address, which the fake shares with the high byte of
  // the divisor, so the test sets the byte by hand.
  d.hw.registers[0x3F9] = 0x00;
  OpenDirect(d.com, 1, 0, 9600);
  OpenDirect(d.com, 1, 0, 0);
  d.hw.registers[0x3F8] = 0x0C;
  d.hw.ClearLog();
  ComClose(d.com);
  Log tail(d.hw.log.end() - 4, d.hw.log.end());
  // The 9600 open saved 03h and divisor 30h over the first open's 1Ah and 3, and the rate 0 open
  // saved nothing. So the close goes back to 2400, not to the very first settings.
  EXPECT_EQ(tail, (Log{"out 3FB 80", "out 3F8 30", "out 3F9 00", "out 3FB 03"}));
}

TEST(DirectOpen, CloseAfterReOpenGivesBackWhatTheFirstOpenFound) {
  DriverOnFake d;
  d.hw.registers = {{0x21, 0xB8}, {0x2F9, 0x00}, {0x2FC, 0x00}};
  OpenDirect(d.com, 2);
  // A launched program meddles with the port before the next cycle opens it again.
  d.hw.registers[0x2F9] = 0x0F;
  d.hw.registers[0x2FC] = 0x00;
  d.hw.registers[0x21] = 0xFF;
  d.hw.vectors[0x0B] = InterruptVector{nullptr, nullptr};
  // This open saves none of the program's values, so the close writes IER 00h and not 0Fh. Of the
  // mask the close gives back bit 08h alone, which turns F7h into FFh and not into the B8h from
  // the start.
  OpenDirect(d.com, 2);
  EXPECT_TRUE(d.hw.DriverInstalledAt(0x0B));
  EXPECT_EQ(d.hw.registers[0x2FC], 0x0B);
  EXPECT_EQ(d.hw.registers[0x2F9], 0x01);
  EXPECT_EQ(d.hw.registers[0x21], 0xF7);
  ComSetDTR(d.com, 1);
  ComClose(d.com);
  EXPECT_EQ(d.hw.vectors[0x0B].routine, &FirmwareRoutine);
  EXPECT_EQ(d.hw.registers[0x2F9], 0x00);
  EXPECT_EQ(d.hw.registers[0x2FC], 0x01) << "as first found, with DTR on";
  EXPECT_EQ(d.hw.registers[0x21], 0xFF) << "the line was masked before the first open";
}

TEST(DirectOpen, LoweredDtrStaysLowAfterClose) {
  DriverOnFake d;
  d.hw.registers = {{0x3FC, 0x0B}};
  OpenDirect(d.com, 1);
  // ComSetDTR also changes the MCR value kept for the close; otherwise the close would write back
  // the 0Bh it found and raise DTR again.
  ComSetDTR(d.com, 0);
  EXPECT_EQ(d.hw.registers[0x3FC], 0x0A);
  ComClose(d.com);
  EXPECT_EQ(d.hw.registers[0x3FC], 0x0A);
}

TEST(DirectOpen, DtrAndRtsWritesKeepOut2On) {
  struct Case {
    uint8_t before;
    bool dtr;
    uint16_t on;
    uint8_t written, saved;
  };
  // The first open found MCR 03h, so savedMcr starts at 03h.
  const Case cases[] = {
      {0x0B, true, 0, 0x0A, 0x02},  {0x02, true, 1, 0x0B, 0x03}, {0x0B, false, 0, 0x09, 0x01},
      {0x00, false, 7, 0x0A, 0x03}, {0x13, true, 0, 0x1A, 0x02},
  };
  // The written value starts from the register as it stands and gets OUT2 (08h), through which a
  // PC's UART reaches its interrupt line. The saved value starts from 03h and takes the DTR or RTS
  // change without OUT2. In the last row 13h becomes 1Ah, keeping bit 10h, while 03h becomes 02h.
  for (const Case& c : cases) {
    DriverOnFake d;
    d.hw.registers = {{0x3FC, 0x03}};
    OpenDirect(d.com, 1);
    d.hw.registers[0x3FC] = c.before;
    if (c.dtr) {
      ComSetDTR(d.com, c.on);
    } else {
      ComSetRTS(d.com, c.on);
    }
    EXPECT_EQ(d.hw.registers[0x3FC], c.written) << Hex(c.before) << " on " << c.on;
    EXPECT_EQ(d.com.savedMcr, c.saved) << Hex(c.before) << " on " << c.on;
  }
}

TEST(DirectOpen, ClosedPortIsLeftAloneAndOpensAfreshAsAFirstOpen) {
  DriverOnFake d;
  d.hw.registers = {{0x3FC, 0x01}};
  OpenDirect(d.com, 1);
  ComClose(d.com);
  d.hw.registers[0x3FC] = 0x00;
  d.hw.ClearLog();
  ComPutString(d.com, "abc");
  ComSetDTR(d.com, 1);
  ComFlush(d.com);
  EXPECT_EQ(ComCharReady(d.com), 0);
  ComClose(d.com);
  EXPECT_EQ(d.hw.log, Log{});
  OpenDirect(d.com, 1);
  EXPECT_EQ(d.com.savedMcr, 0x00) << "a first open again";
}

TEST(DirectOpen, AnotherPortIsGivenBackBeforeTheNewOneIsTaken) {
  DriverOnFake d;
  d.hw.registers = {{0x21, 0xFF}, {0x3FC, 0x00}, {0x2FC, 0x00}};
  OpenDirect(d.com, 1);
  // Port 1 is closed first, so the first controller's mask runs FFh, EFh, FFh, F7h. There is one
  // set of saved values, and taking port 2 first would lose those of port 1.
  OpenDirect(d.com, 2);
  EXPECT_EQ(d.hw.vectors[0x0C].routine, &FirmwareRoutine);
  EXPECT_TRUE(d.hw.DriverInstalledAt(0x0B));
  EXPECT_EQ(d.hw.registers[0x3FC], 0x00);
  EXPECT_EQ(d.hw.registers[0x21], 0xF7);
  ComClose(d.com);
  EXPECT_EQ(d.hw.registers[0x21], 0xFF);
  EXPECT_EQ(d.hw.vectors[0x0B].routine, &FirmwareRoutine);
}

TEST(DirectOpen, LineThatNoControllerHasIsRefusedUntouched) {
  // Lines end at 15, and a base address has no default line, so irq 0 is refused there. The
  // refusal has to come before the first register access, or the log would not be empty.
  for (auto [port, irq] : {std::pair<int16_t, uint16_t>{1, 16}, {0x2A0, 0}, {0x2A0, 300}}) {
    DriverOnFake d;
    EXPECT_EQ(OpenDirect(d.com, port, irq), 0);
    EXPECT_EQ(d.hw.log, Log{});
    EXPECT_EQ(d.com.portState, PortState::kNoPort);
  }
}

TEST(DirectOpen, GoingLocalReleasesTheOpenPort) {
  DriverOnFake d;
  d.hw.registers = {{0x21, 0xB8}};
  OpenDirect(d.com, 1);
  OpenDirect(d.com, 0);
  EXPECT_EQ(d.com.portState, PortState::kNoPort);
  EXPECT_EQ(d.hw.vectors[0x0C].routine, &FirmwareRoutine);
  EXPECT_EQ(d.hw.registers[0x21], 0xB8);
}

TEST(DirectOpen, FlowSwitchesOnlyEverTurnOn) {
  const struct {
    uint16_t flow;
    bool xon, rts;
  } cases[] = {
      {0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}, {9, true, true}};
  // 1 and 2 turn on one switch each. 9 turns on both although its bit 02h is clear, so the value
  // is not a plain bit mask. The second open passes 0 and changes neither switch.
  for (const auto& c : cases) {
    DriverOnFake d;
    OpenDirect(d.com, 1, 0, 0, 8, 0, c.flow);
    EXPECT_EQ(d.com.xonXoffFlow, c.xon) << c.flow;
    EXPECT_EQ(d.com.rtsCtsFlow, c.rts) << c.flow;
    OpenDirect(d.com, 1, 0, 0, 8, 0, 0);
    EXPECT_EQ(d.com.xonXoffFlow, c.xon) << c.flow;
    EXPECT_EQ(d.com.rtsCtsFlow, c.rts) << c.flow;
  }
}

TEST(ComBaudDivisor, StandardRatesAndZero) {
  const std::pair<uint32_t, uint32_t> cases[] = {{300, 384}, {1200, 96},  {2400, 48},
                                                 {4800, 24}, {9600, 12},  {19200, 6},
                                                 {38400, 3}, {115200, 1}, {0, 0}};
  // The divisor is 115200 / rate, and rate 0 has to be caught before the division.
  for (auto [rate, divisor] : cases) EXPECT_EQ(ComBaudDivisor(rate), divisor) << rate;
}

}  // namespace
}  // namespace brenvix::testing
