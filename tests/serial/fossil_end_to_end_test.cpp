// The driver in FOSSIL mode on the emulated PC's resident FOSSIL, with a line plugged into COM2:
// what the caller sends arrives, what we send goes out, and the modem lines follow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "pc/pc_machine.h"
#include "serial/comdriver.h"
#include "tests/support/recording_line.h"

namespace brenvix {
namespace {

using std::chrono::seconds;

struct FossilPort {
  PcMachine machine;
  testing::RecordingLine line;
  ComDriver com;
  int raised = 0;

  FossilPort() {
    Uart8250& uart = machine.Com(2);
    uart.SetPacing(false);
    uart.Attach(&line);
    uart.SetCts(true);
    uart.SetDsr(true);
    uart.SetCarrier(true);
    machine.InstallFossil();
    com.hardware = &machine;
    com.eventRaise = [this] { ++raised; };
  }
  ~FossilPort() { machine.Com(2).Attach(nullptr); }
};

TEST(FossilEndToEnd, APortOpenedThroughTheFossilCarriesBytesBothWays) {
  FossilPort p;
  uint16_t irqWord = 0;
  EXPECT_EQ(ComOpen(p.com, 2, irqWord, 8, 0, 9600, 3, 1), 0x1954);
  EXPECT_EQ(irqWord, 0x1954);
  EXPECT_EQ(p.com.portState, PortState::kFossil);
  EXPECT_EQ(p.machine.Com(2).Rate(), 9600u);

  ComPutString(p.com, "Hello, caller");
  EXPECT_EQ(p.line.Received(), "Hello, caller");

  // The caller's bytes come on the line's own thread; the FOSSIL takes them from the UART as
  // the program polls.
  const std::string typed = "12\r" + std::string(3000, 'x');
  std::thread feeder([&] {
    for (char c : typed) {
      if (!p.machine.Com(2).ReceiveByte(static_cast<uint8_t>(c), seconds(10))) return;
    }
  });
  // Patience runs out only while no byte comes: a loaded machine makes this slow, not wrong.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (got.size() < typed.size() && std::chrono::steady_clock::now() < deadline) {
    if (!ComCharReady(p.com)) continue;
    got += static_cast<char>(ComGetChar(p.com));
    deadline = std::chrono::steady_clock::now() + seconds(10);
  }
  feeder.join();
  EXPECT_EQ(got, typed);
  EXPECT_EQ(ComNoCarrier(p.com), 0);

  ComSetDTR(p.com, 0);
  EXPECT_FALSE(p.machine.Com(2).Dtr());
  ComSetDTR(p.com, 1);
  EXPECT_TRUE(p.machine.Com(2).Dtr());

  // A reader that fell behind had the FOSSIL send XOFF and then XON: the line's bytes so far are
  // not this check's business, only what comes after the carrier is gone.
  const std::size_t sentWithCarrier = p.line.Received().size();
  p.machine.Com(2).SetCarrier(false);
  EXPECT_EQ(ComNoCarrier(p.com), 128);
  EXPECT_EQ(ComCharReady(p.com), 0);  // watch mode 2 from load: the loss is raised
  EXPECT_EQ(p.raised, 1);
  ComPutString(p.com, "gone");
  // FOSSIL mode sends nothing without carrier.
  EXPECT_EQ(p.line.Received().substr(sentWithCarrier), "");
  EXPECT_EQ(p.raised, 2);
  ComClose(p.com);
  EXPECT_EQ(p.com.portState, PortState::kClosed);
}

TEST(FossilEndToEnd, WithoutAResidentFossilTheAnswerIsNotItsSignature) {
  PcMachine machine;
  ComDriver com;
  com.hardware = &machine;
  uint16_t irqWord = 0;
  ComOpen(com, 1, irqWord, 8, 0, 0, 0, 1);
  EXPECT_NE(irqWord, 0x1954);
  EXPECT_EQ(com.portState, PortState::kFossil);
  ComClose(com);
}

}  // namespace
}  // namespace brenvix
