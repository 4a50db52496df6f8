/*
 * Drives the serial services behind Int14 as a program would, by loading AX and DX and reading AX
 * back, then checks the effect on the UART registers, the modem lines and the attached recorder.
 * The function number goes in AH, its argument in AL, and DX counts ports from zero, so DX 2 is
 * COM3. Received bytes can sit in the UART or in the driver's own buffer, and a status call moves
 * a byte from the first to the second; several tests rely on this to fill both places.
 */
#include "pc/fossil.h"

#include <gtest/gtest.h>

#include "hw/fossil_abi.h"
#include "hw/ns8250.h"
#include "pc/pc_machine.h"
#include "tests/support/recording_line.h"

namespace brenvix {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLine;

constexpr auto kLongWait = std::chrono::microseconds(10s);

class FossilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 4; ++n) {
      machine_.Com(n).SetPacing(false);
      machine_.Com(n).Attach(&lines_[n - 1]);
      machine_.Com(n).SetCarrier(true);
    }
    machine_.InstallFossil();
  }
  FossilRegisters Call(uint16_t ax, uint16_t dx = 0) {
    FossilRegisters r;
    r.ax = ax;
    r.dx = dx;
    machine_.Int14(r);
    return r;
  }
  PcMachine machine_;
  RecordingLine lines_[4];
};

TEST(FossilAbsent, BiosAnswersInitialiseWithAxUnchanged) {
  PcMachine machine;
  EXPECT_FALSE(machine.FossilLoaded());
  FossilRegisters r{.ax = 0x0400, .bx = 0, .cx = 0, .dx = 0};
  machine.Int14(r);
  EXPECT_EQ(r.ax, 0x0400);
  r.ax = 0x0F0B;
  machine.Int14(r);
  EXPECT_EQ(r.ax, 0x0F0B);
}

TEST_F(FossilTest, InitialiseAnswersTheSignatureAndRaisesDtr) {
  EXPECT_TRUE(machine_.FossilLoaded());
  // DTR is dropped first, so that finding it raised below is the work of the initialise call.
  machine_.Out(0x3F8 + ns8250::kMcr, 0);
  const FossilRegisters r = Call(0x0400);
  EXPECT_EQ(r.ax, fossil_abi::kSignature);
  EXPECT_EQ(r.bx & 0xFF, 0x0F);
  EXPECT_TRUE(machine_.Com(1).Dtr());
}

TEST_F(FossilTest, SetLineParametersProgramsRateParityAndWordLength) {
  struct Case {
    uint8_t parameters;
    uint32_t rate;
    uint8_t lcr;
  };
  // The top three bits pick the rate and the rest the parity, stop bits and word length. 0xA3 is
  // 101 00011, so 2400 and LCR 0x03; 0xD3 is 110 10011, where parity field 10 means none, so the
  // LCR is 0x03 and not 0x13.
  const Case cases[] = {
      {0xA3, 2400, 0x03}, {0xFB, 9600, 0x1B}, {0x2A, 38400, 0x0A}, {0x03, 19200, 0x03},
      {0x43, 300, 0x03},  {0x87, 1200, 0x07}, {0xD3, 4800, 0x03},
  };
  for (const Case& c : cases) {
    Call(static_cast<uint16_t>(c.parameters), 1);
    EXPECT_EQ(machine_.Com(2).Rate(), c.rate) << int(c.parameters);
    EXPECT_EQ(machine_.In(0x2F8 + ns8250::kLcr), c.lcr) << int(c.parameters);
  }
  EXPECT_EQ(machine_.Com(1).Rate(), 38400u) << "DX 1 is COM2 alone";
}

TEST_F(FossilTest, TransmitReceiveAndStatus) {
  Call(0x0400);
  FossilRegisters r = Call(0x0141);
  EXPECT_TRUE(r.ax & 0x2000) << "room to send";
  EXPECT_EQ(r.ax & 0xFF, 0x41);
  EXPECT_EQ(lines_[0].Received(), "A");

  r = Call(0x0300);
  EXPECT_EQ(r.ax & 0x0100, 0) << "nothing received";
  EXPECT_EQ(r.ax & 0x80, 0x80) << "carrier";
  ASSERT_TRUE(machine_.Com(1).ReceiveByte('z', kLongWait));
  r = Call(0x0300);
  EXPECT_EQ(r.ax & 0x0100, 0x0100);
  EXPECT_EQ(Call(0x0200).ax, 'z');
  EXPECT_EQ(Call(0x0300).ax & 0x0100, 0);

  machine_.Com(1).SetCarrier(false);
  EXPECT_EQ(Call(0x0300).ax & 0x80, 0);
  EXPECT_EQ(Call(0x0200).ax & 0x8000, 0x8000) << "no byte can come: timeout, not a hang";
}

TEST_F(FossilTest, DtrPurgeAndDeinitialise) {
  Call(0x0400, 2);
  Call(0x0600, 2);
  EXPECT_FALSE(machine_.Com(3).Dtr());
  Call(0x0601, 2);
  EXPECT_TRUE(machine_.Com(3).Dtr());

  ASSERT_TRUE(machine_.Com(3).ReceiveByte('p', kLongWait));
  Call(0x0300, 2);  // into the FOSSIL's buffer
  // The status call emptied the UART, so 'q' stays there while 'p' is in the buffer, and the purge
  // has to clear two places.
  ASSERT_TRUE(machine_.Com(3).ReceiveByte('q', kLongWait));
  Call(0x0A00, 2);
  EXPECT_EQ(Call(0x0300, 2).ax & 0x0100, 0) << "buffer and UART both purged";

  Call(0x0500, 2);
  EXPECT_TRUE(machine_.Com(3).Dtr()) << "deinitialise leaves DTR alone";
}

TEST_F(FossilTest, InitialisePurgesWhatWaitedBeforeIt) {
  Call(0x0400, 1);
  ASSERT_TRUE(machine_.Com(2).ReceiveByte('a', kLongWait));
  ASSERT_EQ(Call(0x0300, 1).ax & 0x0100, 0x0100);            // 'a' into the FOSSIL's buffer
  ASSERT_TRUE(machine_.Com(2).ReceiveByte('b', kLongWait));  // 'b' waits in RBR
  Call(0x0400, 1);
  EXPECT_EQ(Call(0x0300, 1).ax & 0x0100, 0) << "neither the buffer's byte nor RBR's is left";
  ASSERT_TRUE(machine_.Com(2).ReceiveByte('c', kLongWait));
  EXPECT_EQ(Call(0x0200, 1).ax, 'c');
}

TEST_F(FossilTest, XonXoffFromTheRemoteAreConsumedOnlyWhenAsked) {
  Call(0x0400);
  Call(0x0F00);
  for (uint8_t byte : {0x13, 0x11}) {
    ASSERT_TRUE(machine_.Com(1).ReceiveByte(byte, kLongWait));
    EXPECT_EQ(Call(0x0200).ax, byte) << "flow control off: an ordinary byte";
  }
  Call(0x0F09);
  ASSERT_TRUE(machine_.Com(1).ReceiveByte(0x13, kLongWait));
  // The status call takes the XOFF out of the UART, which makes room for the XON. Neither may show
  // up as data, so 'k' is the first byte the receive call returns.
  Call(0x0300);
  ASSERT_TRUE(machine_.Com(1).ReceiveByte(0x11, kLongWait));
  Call(0x0300);
  ASSERT_TRUE(machine_.Com(1).ReceiveByte('k', kLongWait));
  EXPECT_EQ(Call(0x0200).ax, 'k');
  Call(0x0158);
  EXPECT_EQ(lines_[0].Received(), "X") << "XON let the sender go again";
}

TEST_F(FossilTest, PortOutsideOneToFourIsIgnored) {
  // DX 7 would be an eighth port. AX comes back as it was sent, without the signature.
  const FossilRegisters r = Call(0x0400, 7);
  EXPECT_EQ(r.ax, 0x0400);
}

}  // namespace
}  // namespace brenvix
