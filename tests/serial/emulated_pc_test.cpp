// The driver on the emulated PC: a real UART, PIC pair and interrupt gate, the line's bytes
// delivered on another thread. What the caller sends arrives whole; what we send goes out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "pc/pc_machine.h"
#include "pc/serial_line.h"
#include "serial/comdriver.h"
#include "tests/support/recording_line.h"

namespace brenvix::testing {
namespace {

using namespace std::chrono_literals;

// A second thread plays the caller and pushes bytes into the UART, whose interrupt fills the ring
// while the main thread polls it empty. Text then goes the other way, the port is closed, and a
// second open without carrier checks the loss event.
TEST(EmulatedPc, CallerBytesArriveWholeAndOurTextGoesOut) {
  PcMachine pc;
  RecordingLine line({.dtr = true, .flowBytesApart = true});
  Uart8250& uart = pc.Com(2);
  uart.Attach(&line);
  uart.SetPacing(false);
  uart.SetCarrier(true);
  uart.SetCts(true);

  ComDriver com;
  com.hardware = &pc;
  int raises = 0;
  com.eventRaise = [&] { ++raises; };
  uint16_t irq = 0;
  ComOpen(com, 2, irq, 8, 0, 0, 3, 0);
  ComFlush(com);

  std::string sent;
  for (int i = 0; i < 6000; ++i) sent += static_cast<char>('a' + i % 26);
  std::atomic<bool> stop{false};
  std::atomic<bool> refused{false};
  std::thread caller([&] {
    for (char c : sent) {
      while (!uart.Rts() && !stop) std::this_thread::yield();  // a caller's modem obeys RTS
      if (stop) return;
      if (!uart.ReceiveByte(static_cast<uint8_t>(c), 10'000'000us)) refused = true;
    }
  });
  std::string taken;
  // The deadline turns a lost byte into a failed comparison instead of an endless loop.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (taken.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    if (ComCharReady(com) == 1) taken += static_cast<char>(ComGetChar(com));
  }
  // This must come before the join: if the reader gave up with RTS low, the caller would otherwise
  // wait for RTS for ever.
  stop = true;
  caller.join();
  EXPECT_FALSE(refused);
  EXPECT_TRUE(taken == sent) << taken.size() << " of " << sent.size();
  EXPECT_EQ(com.droppedBytes, 0u);

  ComPutString(com, "Hello, caller");
  EXPECT_TRUE(line.WaitReceived("Hello, caller"));
  EXPECT_EQ(raises, 0);

  ComSetDTR(com, 0);
  ComClose(com);
  EXPECT_TRUE(line.WaitDtr(false));
  EXPECT_FALSE(uart.Dtr());
  EXPECT_EQ(pc.GetVector(0x0B).routine, nullptr) << "the vector as the PC had it";

  uart.SetCarrier(false);
  // Mode 2 makes the poll test carrier, so open and poll together raise exactly once.
  ComCarrierWatch(com, 2);
  ComOpen(com, 2, irq, 8, 0, 0, 3, 0);
  EXPECT_EQ(ComCharReady(com), 0);
  EXPECT_EQ(raises, 1);
  ComClose(com);
}

}  // namespace
}  // namespace brenvix::testing
