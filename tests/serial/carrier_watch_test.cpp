// Carrier watching in both modes, the waits of ComPutChar, and the no-port rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/ns8250.h"
#include "hw/pc_com_ports.h"
#include "serial/comdriver.h"
#include "tests/serial/fake_hardware.h"

namespace brenvix::testing {
namespace {

using Log = std::vector<std::string>;

constexpr uint16_t kBase = pc_com_ports::kBase[0];
constexpr uint16_t kLsr = kBase + ns8250::kLsr, kMsr = kBase + ns8250::kMsr;

enum class Mode { kDirect, kFossil };

// COM1 opened in `mode` with no flow control, transmitter ready, carrier as given.
struct Line : DriverOnFake {
  Mode mode;
  Line(Mode m, bool carrier, int16_t watch) : mode(m) {
    uint16_t irq = 0;
    if (mode == Mode::kDirect) {
      // LSR 60h means the transmitter is empty. In MSR, 80h is carrier, 20h DSR and 10h CTS, so
      // B0h and 30h differ in the carrier bit alone.
      hw.registers = {{kLsr, 0x60}, {kMsr, static_cast<uint8_t>(carrier ? 0xB0 : 0x30)}};
      ComOpen(com, 1, irq, 8, 0, 0, 0, 0);
    } else {
      // Function 04h answers 1954h, the sign that a FOSSIL driver is there. Function 03h returns
      // line status in AH and modem status in AL, so 6080h is an empty transmitter with carrier
      // and 6000h the same without it.
      hw.fossilResting = {{0x04, 0x1954}, {0x03, static_cast<uint16_t>(carrier ? 0x6080 : 0x6000)}};
      ComOpen(com, 1, irq, 8, 0, 0, 0, 1);
    }
    ComCarrierWatch(com, watch);
    hw.ClearLog();
  }
  // The bytes that went out to the caller.
  std::string Sent() const {
    std::string sent;
    for (const auto& entry : hw.log) {
      // A write to 3F8 is a data byte here, because an open at rate 0 sends no divisor through
      // that address. In "out 3F8 71" the hex digits start at position 8 and give 'q'.
      if (mode == Mode::kDirect && entry.rfind("out 3F8 ", 0) == 0) {
        sent += static_cast<char>(std::stoi(entry.substr(8), nullptr, 16));
      }
      // AH 01h is the FOSSIL send call and AL the byte, so "int14 ax=0161" gives 61h, 'a'.
      if (mode == Mode::kFossil && entry.rfind("int14 ax=01", 0) == 0) {
        sent += static_cast<char>(std::stoi(entry.substr(11, 2), nullptr, 16));
      }
    }
    return sent;
  }
};

const char* Name(Mode mode) { return mode == Mode::kDirect ? "direct" : "FOSSIL"; }

TEST(CarrierWatch, PutStringWithoutCarrier) {
  const struct {
    Mode mode;
    int16_t watch;
    std::string sent;
    int raises;
  } cases[] = {
      // Direct mode needs no wait here, so each byte goes out; only mode 2 then stops.
      {Mode::kDirect, 0, "abc", 0},
      {Mode::kDirect, 1, "abc", 0},
      {Mode::kDirect, 2, "a", 1},
      {Mode::kDirect, 5, "abc", 0},
      {Mode::kDirect, -1, "abc", 0},
      // FOSSIL mode tests the carrier before sending.
      {Mode::kFossil, 0, "abc", 0},
      {Mode::kFossil, 1, "", 0},
      {Mode::kFossil, 2, "", 1},
      {Mode::kFossil, 5, "", 0},
  };
  // In FOSSIL mode watch 5 acts like 1, stopping without a raise. The direct line needs no wait
  // because flow control is off and LSR reads 60h.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.mode)) + " mode " + std::to_string(c.watch));
    Line line(c.mode, false, c.watch);
    ComPutString(line.com, "abc");
    EXPECT_EQ(line.Sent(), c.sent);
    EXPECT_EQ(line.raises, c.raises);
    ComPutString(line.com, "abc");
    EXPECT_EQ(line.raises, 2 * c.raises) << "raises again at every call";
  }
}

TEST(CarrierWatch, PutStringWithCarrierSendsEverything) {
  for (Mode mode : {Mode::kDirect, Mode::kFossil}) {
    for (int16_t watch : {0, 1, 2, 5}) {
      Line line(mode, true, watch);
      // The explicit length keeps the NUL from ending the text early. NUL and FFh show that bytes
      // go out unchanged.
      ComPutString(line.com, std::string("A\0\xFF z", 5));
      EXPECT_EQ(line.Sent(), std::string("A\0\xFF z", 5)) << Name(mode) << " " << watch;
      EXPECT_EQ(line.raises, 0);
    }
  }
}

TEST(CarrierWatch, EmptyTextSendsAndTestsNothing) {
  for (Mode mode : {Mode::kDirect, Mode::kFossil}) {
    // Mode 2 without carrier would raise at the first carrier test, so no raise and an empty log
    // show that nothing was looked at.
    Line line(mode, false, 2);
    ComPutString(line.com, "");
    EXPECT_EQ(line.hw.log, Log{}) << Name(mode);
    EXPECT_EQ(line.raises, 0);
  }
}

TEST(CarrierWatch, CharReadyRaisesOnlyInMode2) {
  for (Mode mode : {Mode::kDirect, Mode::kFossil}) {
    for (int16_t watch : {0, 1, 2, 5}) {
      SCOPED_TRACE(std::string(Name(mode)) + " mode " + std::to_string(watch));
      Line line(mode, false, watch);
      if (mode == Mode::kDirect) {
        line.hw.Receive(0x3F8, 0x0C, 'k');
      } else {
        line.hw.fossilResting[0x03] = 0x0100;  // data waiting, no carrier
      }
      // Mode 2 answers 0 although a byte is waiting, while the other modes report it even without
      // carrier. Asking does not take the byte, so the second call answers the same, and in mode 2
      // it raises again.
      uint16_t expected = watch == 2 ? 0 : 1;
      EXPECT_EQ(ComCharReady(line.com), expected);
      EXPECT_EQ(ComCharReady(line.com), expected);
      EXPECT_EQ(line.raises, watch == 2 ? 2 : 0);
    }
  }
}

TEST(CarrierWatch, RaiseWithNoEventWiredIsHarmless) {
  for (Mode mode : {Mode::kDirect, Mode::kFossil}) {
    Line line(mode, false, 2);
    line.com.eventRaise = nullptr;
    EXPECT_EQ(ComCharReady(line.com), 0);
    ComPutString(line.com, "abc");
  }
}

TEST(DirectPutChar, WaitsForCtsThenXonThenThrAndTestsCarrierOnlyWhileWaiting) {
  Line line(Mode::kDirect, true, 2);
  line.com.rtsCtsFlow = true;
  line.com.xoffReceived = true;
  int msrReads = 0;
  line.hw.afterRead = [&](uint16_t port) {
    if (port == kMsr && ++msrReads == 6) line.com.xoffReceived = false;  // the remote's XON
  };
  // The first two reads are the CTS test, which fails, and that wait's carrier test; 90h then
  // brings CTS. The three B0h reads are carrier tests while XOFF holds, and the hook clears XOFF
  // at the sixth MSR read. LSR 00h means THR full, so the carrier is tested once more before LSR
  // 20h lets the byte out. The 80h in that last wait lacks CTS, yet the byte goes: a condition
  // once met is not looked at again.
  line.hw.Script({{kMsr, 0x80},
                  {kMsr, 0x80},
                  {kMsr, 0x90},
                  {kMsr, 0xB0},
                  {kMsr, 0xB0},
                  {kMsr, 0xB0},
                  {kLsr, 0x00},
                  {kMsr, 0x80},
                  {kLsr, 0x20}});
  EXPECT_EQ(ComPutChar(line.com, 'q'), 1);
  EXPECT_TRUE(line.hw.ScriptUsedUp());
  EXPECT_EQ(line.hw.log, (Log{"in 3FE=80", "in 3FE=80", "in 3FE=90", "in 3FE=B0", "in 3FE=B0",
                              "in 3FE=B0", "in 3FD=00", "in 3FE=80", "in 3FD=20", "out 3F8 71"}));
}

TEST(DirectPutChar, RestsOnThePcWhileAWaitedConditionIsMissingAndMissesNoChange) {
  Line line(Mode::kDirect, true, 2);
  line.com.rtsCtsFlow = true;
  line.com.xoffReceived = true;
  line.hw.registers[kMsr] = 0x80;  // carrier, no CTS
  line.hw.registers[kLsr] = 0x00;  // THR full
  // Each rest brings the next condition: CTS, then the remote's XON, then THR empty.
  line.hw.onRest = [&] {
    // The list already holds the current rest when the hook runs, so the first rest sees 1. The
    // conditions come in the order of the driver's waits; one supplied ahead of its turn would
    // need no rest, and the count of 3 would fail.
    const std::size_t rests = line.hw.restsFoundChange.size();
    if (rests == 1) line.hw.registers[kMsr] = 0x90;
    if (rests == 2) line.com.xoffReceived = false;
    if (rests == 3) line.hw.registers[kLsr] = 0x20;
  };
  EXPECT_EQ(ComPutChar(line.com, 'q'), 1);
  EXPECT_EQ(line.Sent(), "q");
  EXPECT_EQ(line.hw.restsFoundChange.size(), 3u) << "one rest per missing condition, no spinning";

  // Something that happens while the driver looks (an interrupt during the read) must end the
  // rest that follows at once: the count is taken before the look.
  Line racing(Mode::kDirect, true, 2);
  racing.hw.registers[kLsr] = 0x00;
  racing.hw.afterRead = [&](uint16_t port) {
    if (port == kLsr) ++racing.hw.changes;  // an interrupt lands as the driver reads LSR
  };
  // The second read of LSR raises the count too, but it finds THR empty, so no second rest follows
  // and the list holds a single true.
  racing.hw.onRest = [&] { racing.hw.registers[kLsr] = 0x20; };
  EXPECT_EQ(ComPutChar(racing.com, 'r'), 1);
  EXPECT_EQ(racing.hw.restsFoundChange, std::vector<bool>{true});
}

TEST(DirectPutChar, GivesUpInAnyWaitWhenTheCarrierGoesUnlessMode0) {
  const struct {
    const char* wait;
    bool cts, xoff, thrEmpty;
  } waits[] = {
      {"CTS", false, false, true}, {"XOFF", true, true, true}, {"THR", true, false, false}};
  // Each row lacks exactly one condition, so the driver gives up in the wait that the row names.
  for (const auto& w : waits) {
    for (int16_t watch : {1, 2, 5}) {
      SCOPED_TRACE(std::string(w.wait) + " mode " + std::to_string(watch));
      Line line(Mode::kDirect, true, watch);
      line.com.rtsCtsFlow = true;
      line.com.xoffReceived = w.xoff;
      line.hw.registers[kLsr] = w.thrEmpty ? 0x60 : 0x00;
      line.hw.registers[kMsr] = w.cts ? 0x10 : 0x00;  // and no carrier
      EXPECT_EQ(ComPutChar(line.com, 'q'), 0);
      EXPECT_EQ(line.Sent(), "");
    }
    // Mode 0 waits on without carrier until the condition comes.
    Line line(Mode::kDirect, true, 0);
    line.com.rtsCtsFlow = true;
    line.com.xoffReceived = w.xoff;
    line.hw.registers[kLsr] = w.thrEmpty ? 0x60 : 0x00;
    line.hw.registers[kMsr] = w.cts ? 0x10 : 0x00;
    int reads = 0;
    // Nothing but a register read advances this hook, so a mode 0 wait has to keep reading
    // registers, the XOFF wait included, or the test would not end. At read 50 the missing
    // condition arrives, with MSR 10h still lacking carrier.
    line.hw.afterRead = [&](uint16_t) {
      if (++reads == 50) {
        line.hw.registers[kMsr] = 0x10;
        line.hw.registers[kLsr] = 0x60;
        line.com.xoffReceived = false;
      }
    };
    EXPECT_EQ(ComPutChar(line.com, 'q'), 1) << w.wait;
    EXPECT_EQ(line.Sent(), "q") << w.wait;
  }
}

TEST(DirectPutChar, NeedingNoWaitItSendsEvenWithoutCarrier) {
  Line line(Mode::kDirect, false, 2);
  // The log has no MSR read: with RTS/CTS off and THR empty, ComPutChar does not look at the
  // carrier. So the stop after one byte in PutStringWithoutCarrier comes from ComPutString itself.
  // 1FFh goes out as its low byte FFh.
  EXPECT_EQ(ComPutChar(line.com, 0x1FF), 1);
  EXPECT_EQ(line.hw.log, (Log{"in 3FD=60", "out 3F8 FF"}));
}

TEST(NoPort, TouchesNothingAndRaisesNothing) {
  ComDriver com;  // no hardware at all: nothing may reach for it
  int raises = 0;
  com.eventRaise = [&] { ++raises; };
  uint16_t irqWord = 5;
  ComCarrierWatch(com, 1);
  EXPECT_EQ(com.carrierWatch, 1);
  for (uint16_t useFossil : {0, 1}) {
    ComOpen(com, 0, irqWord, 5, 2, 600, 3, useFossil);
    EXPECT_EQ(com.portState, PortState::kNoPort);
    EXPECT_EQ(irqWord, 5);
  }
  ComCarrierWatch(com, 2);
  EXPECT_EQ(com.carrierWatch, 2);
  ComPutString(com, "abc");
  // Without a port a byte counts as sent (1) and the carrier as not lost (0), so mode 2 finds no
  // reason to raise.
  EXPECT_EQ(ComPutChar(com, 'a'), 1);
  EXPECT_EQ(ComCharReady(com), 0);
  EXPECT_EQ(ComGetChar(com), 0);
  EXPECT_EQ(ComNoCarrier(com), 0);
  EXPECT_EQ(ComLineStatus(com), 0);
  EXPECT_EQ(ComModemStatus(com), 0);
  ComFlush(com);
  ComSetDTR(com, 1);
  ComSetRTS(com, 0);
  ComClose(com);
  EXPECT_EQ(com.portState, PortState::kNoPort);
  EXPECT_EQ(raises, 0);
  EXPECT_EQ(com.xonXoffFlow, false) << "a port-0 open looks at nothing else";
}

TEST(ComIdent, OneNulTerminatedLineNamingTheDriver) {
  const char* ident = ComIdent();
  ASSERT_NE(ident, nullptr);
  std::string text(ident);
  EXPECT_GT(text.size(), 10u);
  EXPECT_NE(text.find("Brenvix"), std::string::npos);
  EXPECT_NE(text.find("2.24"), std::string::npos);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(ident, ComIdent()) << "static text, the same address every time";
}

}  // namespace
}  // namespace brenvix::testing
