// The receive side of direct mode: the interrupt handler, the ring, XON/XOFF and RTS/CTS flow
// control, taking and flushing, and what a full ring does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/i8259.h"
#include "hw/ns8250.h"
#include "hw/pc_com_ports.h"
#include "serial/comdriver.h"
#include "tests/serial/fake_hardware.h"

namespace brenvix::testing {
namespace {

using Log = std::vector<std::string>;

// Each test opens the driver on a fake PC, feeds bytes by scripting the data port read and calling
// the installed handler, then takes them back through the driver's calls. It judges the result by
// the log of port accesses and the driver's own counters. Nothing runs concurrently, so a byte is
// fully handled before the next line of the test.
constexpr uint16_t kBase = pc_com_ports::kBase[0];
constexpr uint16_t kThr = kBase + ns8250::kData, kMcr = kBase + ns8250::kMcr,
                   kLsr = kBase + ns8250::kLsr, kMsr = kBase + ns8250::kMsr;
constexpr uint8_t kVector = i8259::kPrimaryVectorBase + 4;  // COM1's line 4

// COM1 on its default line, THR empty, CTS and carrier present.
struct OpenPort : DriverOnFake {
  explicit OpenPort(uint16_t flow) {
    hw.registers = {{kLsr, 0x60}, {kMsr, 0xB0}, {0x21, 0xB8}};
    uint16_t irq = 0;
    ComOpen(com, 1, irq, 8, 0, 0, flow, 0);
    hw.ClearLog();
  }
  void Receive(uint8_t byte) { hw.Receive(kBase, kVector, byte); }
  // The log stays off so that it holds only the accesses under test, while registers, ring and
  // flow control state still change.
  void ReceiveQuietly(int count, uint8_t byte = 'x') {
    hw.logging = false;
    for (int i = 0; i < count; ++i) Receive(byte);
    hw.logging = true;
  }
  // Readiness has to be asked before each take, because ComGetChar returns 0 both for an empty
  // ring and for a stored zero byte.
  std::string TakeAll() {
    std::string taken;
    while (ComCharReady(com) == 1) taken += static_cast<char>(ComGetChar(com));
    return taken;
  }
  void TakeQuietly(int count) {
    hw.logging = false;
    for (int i = 0; i < count; ++i) ComGetChar(com);
    hw.logging = true;
  }
  int CountWrites(uint16_t port, uint8_t value) const {
    int count = 0;
    for (const auto& entry : hw.Writes())
      count += entry == "out " + Hex(port, 3) + " " + Hex(value);
    return count;
  }
};

TEST(DirectReceive, HandlerEndsTheInterruptFirstAndTakesOneByte) {
  DriverOnFake d;
  d.hw.registers = {{0x21, 0xFF}, {0xA1, 0xFF}};
  uint16_t irq = 10;
  ComOpen(d.com, 1, irq, 8, 0, 0, 0, 0);
  d.hw.ClearLog();
  d.hw.Receive(kBase, 0x72, 'A');
  EXPECT_EQ(d.hw.log, (Log{"out 0A0 20", "out 020 20", "in 3F8=41"}));
  EXPECT_EQ(d.com.heldCount, 1);
  EXPECT_EQ(ComGetChar(d.com), 'A');
  EXPECT_EQ(d.com.heldCount, 0);
  EXPECT_EQ(ComGetChar(d.com), 0) << "empty ring";
  EXPECT_EQ(ComCharReady(d.com), 0);
}

TEST(DirectReceive, XonAndXoffAreConsumedOnlyWhileXonXoffIsOn) {
  // Flow values 1 and 3 share bit 0, which turns XON/XOFF on; with 0 and 2 both bytes are plain
  // data. The literals are split because a hex escape would otherwise swallow the following b or c
  // as another digit.
  const struct {
    uint16_t flow;
    std::string taken;
  } cases[] = {{1, "abc"},
               {3, "abc"},
               {0,
                "a\x13"
                "b\x11"
                "c"},
               {2,
                "a\x13"
                "b\x11"
                "c"}};
  for (const auto& c : cases) {
    OpenPort p(c.flow);
    p.Receive('a');
    p.Receive(0x13);
    EXPECT_EQ(p.com.xoffReceived, c.flow == 1 || c.flow == 3) << c.flow;
    p.Receive('b');
    p.Receive(0x11);
    EXPECT_FALSE(p.com.xoffReceived);
    p.Receive('c');
    EXPECT_EQ(p.TakeAll(), c.taken) << c.flow;
    EXPECT_EQ(p.com.heldCount, 0);
  }
}

TEST(DirectReceive, XoffOnceAbove1536HeldAndXonWhenATakeLeaves511) {
  OpenPort p(1);
  p.ReceiveQuietly(1536);
  EXPECT_EQ(p.CountWrites(kThr, 0x13), 0);
  // The 1537th byte: the handler waits for THR empty, then sends XOFF.
  p.hw.Script({{kBase, 'x'}, {kLsr, 0x00}, {kLsr, 0x00}, {kLsr, 0x20}});
  // Interrupt is called directly because Receive scripts the data byte alone, and here the three
  // LSR reads must be scripted as well.
  p.hw.Interrupt(kVector);
  EXPECT_TRUE(p.hw.ScriptUsedUp());
  EXPECT_EQ(p.hw.log,
            (Log{"out 020 20", "in 3F8=78", "in 3FD=00", "in 3FD=00", "in 3FD=20", "out 3F8 13"}));
  EXPECT_TRUE(p.com.xoffSent);
  p.hw.ClearLog();
  for (int i = 0; i < 20; ++i) p.Receive('y');
  EXPECT_EQ(p.CountWrites(kThr, 0x13), 0) << "no second XOFF";

  // 1537 + 20 bytes are held, so 1045 takes leave 512, one above the point where XON goes out.
  p.TakeQuietly(1557 - 512);
  EXPECT_EQ(p.com.heldCount, 512);
  EXPECT_TRUE(p.com.xoffSent);
  p.hw.ClearLog();
  // The takes so far used up 1045 of the 1537 x bytes, so x is still next, ahead of the 20 y
  // bytes.
  EXPECT_EQ(ComGetChar(p.com), 'x');
  EXPECT_EQ(p.com.heldCount, 511);
  EXPECT_EQ(p.hw.Writes(), Log{"out 3F8 11"});
  EXPECT_FALSE(p.com.xoffSent);
  p.hw.ClearLog();
  p.TakeAll();
  EXPECT_EQ(p.CountWrites(kThr, 0x11), 0) << "XON only once";
}

TEST(DirectReceive, RtsDropsAbove1536HeldAndRisesWhenATakeLeaves511) {
  OpenPort p(2);
  EXPECT_EQ(p.hw.registers[kMcr], 0x0B);
  p.ReceiveQuietly(1536);
  EXPECT_EQ(p.hw.registers[kMcr], 0x0B);
  // Byte 1537 clears bit 1 of MCR, turning 0x0B into 0x09 and leaving the other bits as they were.
  p.Receive('x');
  EXPECT_EQ(p.hw.log, (Log{"out 020 20", "in 3F8=78", "in 3FC=0B", "out 3FC 09"}));
  p.hw.ClearLog();
  p.Receive('x');
  EXPECT_EQ(p.hw.Writes(), Log{"out 020 20"}) << "RTS already low: MCR only read";
  p.TakeQuietly(1538 - 512);
  EXPECT_EQ(p.hw.registers[kMcr], 0x09);
  p.hw.ClearLog();
  ComGetChar(p.com);
  EXPECT_EQ(p.hw.log, (Log{"in 3FC=09", "out 3FC 0B"}));
  p.hw.ClearLog();
  // With 510 held the take reads MCR again but finds RTS already high and writes nothing. Unlike
  // XOFF, which has xoffSent, the RTS rule goes by the register itself.
  ComGetChar(p.com);
  EXPECT_EQ(p.hw.log, Log{"in 3FC=0B"});
}

TEST(DirectReceive, ConsumedFlowBytesStillHoldTheSenderBack) {
  OpenPort p(3);
  p.ReceiveQuietly(1537);
  EXPECT_EQ(p.hw.registers[kMcr], 0x09);
  // RTS is raised by hand while 1537 bytes are still held, so only the handler's own rule can
  // lower it again.
  ComSetRTS(p.com, 1);
  p.Receive(0x11);
  EXPECT_EQ(p.hw.registers[kMcr], 0x09) << "an XON that is not stored still runs the RTS rule";
  EXPECT_EQ(p.com.heldCount, 1537);
}

TEST(DirectReceive, FlushWhileXoffSentEmptiesTheRingAndReleasesTheSender) {
  OpenPort p(3);
  p.ReceiveQuietly(1600);
  EXPECT_TRUE(p.com.xoffSent);
  EXPECT_EQ(p.hw.registers[kMcr], 0x09);
  ComFlush(p.com);
  // Only the emptying of the ring sits between cli and sti; XON and the raised RTS follow with
  // interrupts on again.
  EXPECT_EQ(p.hw.log,
            (Log{"cli", "sti", "in 3FE=B0", "in 3FD=60", "out 3F8 11", "in 3FC=09", "out 3FC 0B"}));
  EXPECT_EQ(p.com.heldCount, 0);
  EXPECT_FALSE(p.com.xoffSent);
  EXPECT_EQ(ComCharReady(p.com), 0);
  p.Receive('z');
  EXPECT_EQ(p.TakeAll(), "z");
}

TEST(DirectReceive, FullRingDropsNewBytesAndKeepsUnreadOnes) {
  OpenPort p(0);
  std::string sent;
  p.hw.logging = false;
  for (int i = 0; i < 2100; ++i) {
    // The values repeat every 251 bytes, so neighbours differ and an overwritten or shifted byte
    // shows in the comparison. Zero bytes are among them.
    sent += static_cast<char>(i % 251);
    p.Receive(static_cast<uint8_t>(i % 251));
  }
  EXPECT_EQ(p.com.heldCount, kRxRingCapacity);
  EXPECT_EQ(p.com.droppedBytes, 2100u - kRxRingCapacity);
  EXPECT_EQ(p.TakeAll(), sent.substr(0, kRxRingCapacity));
  EXPECT_EQ(p.com.heldCount, 0);
  // Room again once taken.
  p.Receive('n');
  EXPECT_EQ(p.TakeAll(), "n");
}

TEST(DirectReceive, BytesComeOutInOrderAcrossManyWraps) {
  OpenPort p(0);
  p.hw.logging = false;
  std::string sent, taken;
  int next = 0;
  for (int round = 0; round < 12; ++round) {
    // The product is reduced first: round 7 gives 300 + 959 = 1259, round 11 only 300 + 7. Bursts
    // above 700 leave a backlog, so the positions wrap at varying fill levels.
    int burst = 300 + round * 137 % 1500;
    // The burst stops at a full ring, and next advances only for bytes delivered, so no byte may
    // be dropped and sent stays the exact expectation.
    for (int i = 0; i < burst && p.com.heldCount < kRxRingCapacity; ++i, ++next) {
      sent += static_cast<char>(next % 256);
      p.Receive(static_cast<uint8_t>(next % 256));
    }
    for (int i = 0; i < 700 && ComCharReady(p.com) == 1; ++i) {
      taken += static_cast<char>(ComGetChar(p.com));
    }
  }
  taken += p.TakeAll();
  EXPECT_EQ(p.com.droppedBytes, 0u);
  EXPECT_EQ(taken, sent);
}

TEST(DirectReceive, ConsumedByteAtTheWrapLeavesTheRingEmpty) {
  OpenPort p(1);
  p.hw.logging = false;
  // Run both positions exactly to the end of the ring.
  for (int i = 0; i < 4; ++i) {
    p.ReceiveQuietly(kRxRingSize / 4);
    p.TakeQuietly(kRxRingSize / 4);
  }
  // A position may rest at kRxRingSize, one past the last index; it is not wrapped until it is
  // next needed. After the next byte the head has wrapped and the tail has not, yet the ring must
  // still count as empty.
  EXPECT_EQ(p.com.ringTail, kRxRingSize);
  p.Receive(0x13);  // wraps ringHead, stores nothing
  EXPECT_EQ(ComCharReady(p.com), 0);
  EXPECT_EQ(ComGetChar(p.com), 0);
  EXPECT_EQ(p.com.heldCount, 0);
  p.Receive('w');
  EXPECT_EQ(p.TakeAll(), "w");
}

}  // namespace
}  // namespace brenvix::testing
