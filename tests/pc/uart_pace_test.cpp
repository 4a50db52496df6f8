// The emulated line's pace as a lower bound: at 2400 bps a character is 10 bits, so 480 bytes
// take at least 2 s each way, less the few milliseconds the sender may run ahead. (The fine
// figure is measured in bench/.)
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hw/ns8250.h"
#include "pc/uart8250.h"
#include "tests/support/recording_line.h"

namespace brenvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBytes = 480;
constexpr auto kCharacterTime = std::chrono::microseconds(1'000'000 * 10 / 2400);
// What the transmitter lets a sender run ahead (its slack, a late sender's credit and the
// character in the shift register), and the same margin for the receiver: 10 characters.
constexpr auto kNoEarlierThan = (kBytes - 10) * kCharacterTime;

TEST(UartPace, At2400Bps480BytesTakeTwoSecondsEachWay) {
  Uart8250 uart(2400);
  testing::RecordingLine line;
  uart.Attach(&line);
  const auto start = Clock::now();
  Clock::duration received{};
  std::thread receiving([&] {
    std::thread feeding([&] {
      for (int i = 0; i < kBytes; ++i) ASSERT_TRUE(uart.ReceiveByte('r', 10s));
    });
    for (int got = 0; got < kBytes;) {
      if (uart.Read(ns8250::kLsr) & ns8250::kLsrDataReady) {
        uart.Read(ns8250::kData);
        ++got;
      } else {
        std::this_thread::yield();
      }
    }
    received = Clock::now() - start;
    feeding.join();
  });
  for (int i = 0; i < kBytes; ++i) {
    while (!(uart.Read(ns8250::kLsr) & ns8250::kLsrThrEmpty)) std::this_thread::yield();
    uart.Write(ns8250::kData, 't');
  }
  const auto sent = Clock::now() - start;  // the last byte has reached the line
  receiving.join();
  EXPECT_EQ(line.Received(), std::string(kBytes, 't'));
  EXPECT_GE(sent, kNoEarlierThan) << std::chrono::duration<double>(sent).count() << " s";
  EXPECT_GE(received, kNoEarlierThan) << std::chrono::duration<double>(received).count() << " s";
}

}  // namespace
}  // namespace brenvix
