/*
 * Drives an emulated UART through its registers, as a program on the PC would, and compares the
 * replies with what a recording line received. The fixture switches pacing off, so the transmitter
 * reads empty again right after a write; the two transmitter timing tests build their own UART
 * with pacing on. Bytes come in through ReceiveByte, which waits while the previous byte is
 * unread, so a test has to read the data register before it can feed the next one.
 */
#include "pc/uart8250.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hw/ns8250.h"
#include "tests/support/recording_line.h"

namespace brenvix {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLine;

// A ceiling for waits that should succeed early, wide enough that a busy machine does not turn one
// into a timeout.
constexpr auto kLongWait = std::chrono::microseconds(10s);

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uart_.SetPacing(false);
    uart_.Attach(&line_);
    uart_.ConnectInterrupt([this](bool level) { levels_.push_back(level); });
  }
  Uart8250 uart_{2400};
  RecordingLine line_;
  std::vector<bool> levels_;
};

TEST_F(UartTest, DivisorLatchHoldsThePowerOnRateAndSharesOffsetsZeroAndOne) {
  // Bit 7 of LCR (DLAB) maps offsets 0 and 1 to the low and high divisor bytes; the low bits,
  // 0x03, select eight data bits.
  uart_.Write(ns8250::kLcr, 0x83);
  EXPECT_EQ(uart_.Read(ns8250::kData), 0x30);  // 115200 / 2400 = 48
  EXPECT_EQ(uart_.Read(ns8250::kIer), 0x00);
  uart_.Write(ns8250::kData, 0x0C);
  uart_.Write(ns8250::kIer, 0x00);
  EXPECT_EQ(uart_.Rate(), 9600u);
  EXPECT_EQ(line_.Received(), "") << "a divisor write is not a byte to send";

  uart_.Write(ns8250::kLcr, 0x03);
  // With DLAB still set this 0x05 would become the high divisor byte: 0x050C is 1292, and 115200 /
  // 1292 is about 89 bps instead of 9600.
  uart_.Write(ns8250::kIer, 0x05);
  EXPECT_EQ(uart_.Read(ns8250::kIer), 0x05);
  EXPECT_EQ(uart_.Rate(), 9600u) << "IER writes leave the latch alone once DLAB is clear";
  uart_.Write(ns8250::kData, 'x');
  EXPECT_EQ(line_.Received(), "x");
  EXPECT_EQ(uart_.Read(ns8250::kLcr), 0x03);
}

TEST_F(UartTest, IirReportsByPriorityAndReadingItClearsThrEmpty) {
  uart_.Write(ns8250::kMcr, ns8250::kMcrDtr | ns8250::kMcrRts | ns8250::kMcrOut2);
  uart_.Write(ns8250::kIer, 0x0F);
  EXPECT_EQ(uart_.Read(ns8250::kIir), 0x02) << "enabling THR empty with THR empty raises it";
  EXPECT_EQ(uart_.Read(ns8250::kIir), 0x01) << "reading IIR took it";

  ASSERT_TRUE(uart_.ReceiveByte('a', kLongWait));
  // Two causes are now pending at once. Reading IIR does not clear received data; reading the data
  // register does, and only then does the modem status cause show through.
  uart_.SetCarrier(true);
  EXPECT_EQ(uart_.Read(ns8250::kIir), 0x04) << "received data outranks modem status";
  EXPECT_EQ(uart_.Read(ns8250::kData), 'a');
  EXPECT_EQ(uart_.Read(ns8250::kIir), 0x00) << "now the modem status change";
  // Reading MSR clears the delta bits and with them the last cause. IIR then reads 0x01, where bit
  // 0 set means nothing is pending, while 0x00 is the modem status cause.
  uart_.Read(ns8250::kMsr);
  EXPECT_EQ(uart_.Read(ns8250::kIir), 0x01);

  uart_.Write(ns8250::kData, 'b');
  EXPECT_EQ(uart_.Read(ns8250::kIir), 0x02) << "THR emptied again after the write";
}

TEST_F(UartTest, LineStatusFollowsReceiverAndTransmitter) {
  EXPECT_EQ(uart_.Read(ns8250::kLsr), ns8250::kLsrThrEmpty | ns8250::kLsrTransmitterEmpty);
  ASSERT_TRUE(uart_.ReceiveByte(0x41, kLongWait));
  // 0x61 is data ready (0x01) on top of THR empty (0x20) and transmitter empty (0x40).
  EXPECT_EQ(uart_.Read(ns8250::kLsr), 0x61);
  EXPECT_EQ(uart_.Read(ns8250::kData), 0x41);
  EXPECT_EQ(uart_.Read(ns8250::kLsr), 0x60);
}

TEST(UartTransmitter, HoldsOneByteInThrAndOneInTheShiftRegister) {
  Uart8250 uart(38400);
  RecordingLine line;
  uart.Attach(&line);
  // Divisor 0 counts 65536: several seconds a character, so nothing moves during the test.
  uart.Write(ns8250::kLcr, 0x83);
  uart.Write(ns8250::kData, 0);
  uart.Write(ns8250::kIer, 0);
  uart.Write(ns8250::kLcr, 0x03);

  uart.Write(ns8250::kData, 'A');
  EXPECT_EQ(uart.Read(ns8250::kLsr), ns8250::kLsrThrEmpty) << "A shifts out, THR is free again";
  uart.Write(ns8250::kData, 'B');
  EXPECT_EQ(uart.Read(ns8250::kLsr), 0x00) << "B waits in THR";
  // Both bytes are already on the line although LSR says B is waiting: pacing governs the status
  // bits, not the moment of delivery.
  EXPECT_EQ(line.Received(), "AB");

  uart.SetPacing(false);
  EXPECT_EQ(uart.Read(ns8250::kLsr), ns8250::kLsrThrEmpty | ns8250::kLsrTransmitterEmpty);
}

TEST(UartTransmitter, LetsTheSenderRunAFewMillisecondsAheadOfTheLine) {
  Uart8250 uart(115200);  // 86.8 us a character
  RecordingLine line;
  uart.Attach(&line);
  // 30 characters are 2.6 ms of line time, within the slack: THR never reads full, however
  // quickly they come (time only lets the line catch up).
  for (int i = 0; i < 30; ++i) {
    uart.Write(ns8250::kData, static_cast<uint8_t>('a' + i % 26));
    ASSERT_NE(uart.Read(ns8250::kLsr) & ns8250::kLsrThrEmpty, 0) << "after " << i + 1 << " bytes";
  }
  EXPECT_EQ(line.Received().size(), 30u) << "every byte reaches the line as it is written";
  // Once full, THR frees only when the line is down to its last character, a few milliseconds
  // from now: a waiting sender is told when.
  for (int i = 0; i < 2000 && !uart.ThrFreesAt(); ++i) uart.Write(ns8250::kData, 'z');
  // The loop above stops at the first write that fills THR, so the backlog is just the allowed
  // slack and the 25 ms bound holds even though 2000 bytes would need far longer.
  const auto frees = uart.ThrFreesAt();
  ASSERT_TRUE(frees.has_value()) << "2000 more bytes are 174 ms of line time";
  EXPECT_LT(*frees, std::chrono::steady_clock::now() + 25ms);
}

TEST_F(UartTest, ModemStatusShowsInputsAndDeltasUntilRead) {
  EXPECT_EQ(uart_.Read(ns8250::kMsr), 0x00);
  uart_.SetCarrier(true);
  uart_.SetCts(true);
  EXPECT_EQ(uart_.Read(ns8250::kMsr),
            ns8250::kMsrDcd | ns8250::kMsrCts | ns8250::kMsrDeltaDcd | ns8250::kMsrDeltaCts);
  EXPECT_EQ(uart_.Read(ns8250::kMsr), ns8250::kMsrDcd | ns8250::kMsrCts);
  uart_.SetDsr(true);
  uart_.SetCarrier(false);
  EXPECT_EQ(uart_.Read(ns8250::kMsr),
            ns8250::kMsrCts | ns8250::kMsrDsr | ns8250::kMsrDeltaDsr | ns8250::kMsrDeltaDcd);
  uart_.SetCts(true);  // no change, no delta
  EXPECT_EQ(uart_.Read(ns8250::kMsr), ns8250::kMsrCts | ns8250::kMsrDsr);

  uart_.Attach(nullptr);
  // Only the upper four bits, the inputs themselves, are compared; unplugging may set delta bits
  // in the lower four.
  EXPECT_EQ(uart_.Read(ns8250::kMsr) & 0xF0, 0x00) << "nothing plugged in: the inputs are low";
}

TEST_F(UartTest, InterruptOutputNeedsAnEnabledConditionAndOut2) {
  struct Case {
    uint8_t ier;
    uint8_t mcr;
    bool asserted;
  };
  const Case cases[] = {
      {0x00, ns8250::kMcrOut2, false},
      {ns8250::kIerReceivedData, 0x03, false},
      {ns8250::kIerReceivedData, ns8250::kMcrOut2, true},
      {ns8250::kIerReceivedData, ns8250::kMcrOut1, false},
      {ns8250::kIerModemStatus, ns8250::kMcrOut2 | 0x03, false},
  };
  // This byte stays unread through the whole loop, so the received data condition holds in each
  // case and only IER and MCR decide the result. The last case enables modem status alone, where
  // no input has changed.
  ASSERT_TRUE(uart_.ReceiveByte('z', kLongWait));
  for (const Case& c : cases) {
    uart_.Write(ns8250::kIer, c.ier);
    uart_.Write(ns8250::kMcr, c.mcr);
    EXPECT_EQ(uart_.InterruptAsserted(), c.asserted)
        << "IER " << int(c.ier) << " MCR " << int(c.mcr);
  }
  uart_.Write(ns8250::kIer, ns8250::kIerReceivedData);
  uart_.Write(ns8250::kMcr, ns8250::kMcrOut2);
  levels_.clear();
  // Reading the byte removes the condition and drops the output; the next byte raises it again,
  // hence false, then true.
  uart_.Read(ns8250::kData);
  ASSERT_TRUE(uart_.ReceiveByte('y', kLongWait));
  EXPECT_EQ(levels_, (std::vector<bool>{false, true})) << "each level change is reported once";
}

TEST_F(UartTest, ModemControlChangesReachTheLine) {
  uart_.Write(ns8250::kMcr, 0x03);  // as at power-on: no change to report
  // 0x0A keeps RTS and drops DTR, 0x0B brings DTR back, and 0x08 drops both, DTR reported first.
  // The OUT2 bit (0x08) adds no event of its own.
  uart_.Write(ns8250::kMcr, 0x0A);
  uart_.Write(ns8250::kMcr, 0x0B);
  uart_.Write(ns8250::kMcr, 0x08);
  EXPECT_EQ(line_.Events(), (std::vector<std::string>{"DTR-", "DTR+", "DTR-", "RTS-"}));
  EXPECT_FALSE(uart_.Dtr());
  EXPECT_FALSE(uart_.Rts());
}

TEST(UartWithoutLine, DropsWhatItSendsAndSeesNoCarrier) {
  Uart8250 uart;
  uart.SetPacing(false);
  uart.Write(ns8250::kData, 'q');
  uart.Write(ns8250::kMcr, 0);
  EXPECT_EQ(uart.Read(ns8250::kMsr), 0x00);
  EXPECT_FALSE(uart.Dtr());
}

TEST_F(UartTest, ReceiveWaitsForRbrToBeReadAndKeepsTheByteOnTimeout) {
  ASSERT_TRUE(uart_.ReceiveByte('1', kLongWait));
  // The holding register is still full, so the call gives up after 1 ms and '2' is not taken; the
  // caller has to offer it again.
  EXPECT_FALSE(uart_.ReceiveByte('2', 1ms));
  EXPECT_EQ(uart_.Read(ns8250::kData), '1') << "the unread byte was not overwritten";
  EXPECT_TRUE(uart_.ReceiveByte('2', kLongWait));
  EXPECT_EQ(uart_.Read(ns8250::kData), '2');
}

TEST_F(UartTest, PolledReaderGetsEveryByteOfAFeedingThreadInOrder) {
  constexpr int kBytes = 20000;
  std::thread feeder([this] {
    // Multiplying by 7 steps through all 256 byte values before repeating, so a lost, doubled or
    // swapped neighbour shows up as a mismatch.
    for (int i = 0; i < kBytes; ++i) ASSERT_TRUE(uart_.ReceiveByte(uint8_t(i * 7), kLongWait));
  });
  for (int i = 0; i < kBytes; ++i) {
    while (!(uart_.Read(ns8250::kLsr) & ns8250::kLsrDataReady)) std::this_thread::yield();
    ASSERT_EQ(uart_.Read(ns8250::kData), uint8_t(i * 7)) << "byte " << i;
  }
  feeder.join();
}

}  // namespace
}  // namespace brenvix
