// The whole path on the emulated PC: a line thread feeding COM1 through a SerialLine, the
// driver's handler run under the interrupt gate, and a slow reader on the main flow. The line
// behaves as a modem that honours flow control: it stops feeding while RTS is low or after XOFF.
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

constexpr int kHoldAbove = 1536;

#if defined(__SANITIZE_THREAD__)
constexpr size_t kPayloadBytes = 256 * 1024;  // the same paths, at the sanitizer's pace
#else
constexpr size_t kPayloadBytes = 1024 * 1024;
#endif

// The caller's side of a modem that honours flow control: feeds every byte, waiting while the
// line is told to hold (RTS low or after XOFF).
class Feeder {
 public:
  Feeder(Uart8250& uart, const RecordingLine& line) : uart_(uart), line_(line) {}

  void Feed(const std::string& bytes, const ComDriver& com) {
    const auto free = [](const RecordingLine::Record& r) { return r.rts && !r.xoff; };
    for (char c : bytes) {
      while (!line_.Await(free, 100ms)) {
        if (stop_) return;
      }
      while (!uart_.ReceiveByte(static_cast<uint8_t>(c), 100ms)) {
        if (stop_) return;
      }
      int held = com.heldCount.load();
      int seen = maxHeld_.load();
      while (held > seen && !maxHeld_.compare_exchange_weak(seen, held)) {
      }
    }
  }
  void Stop() { stop_ = true; }
  int MaxHeld() const { return maxHeld_; }

 private:
  Uart8250& uart_;
  const RecordingLine& line_;
  std::atomic<bool> stop_{false};
  std::atomic<int> maxHeld_{0};
};

// Waits until the line is being held back.
bool WaitHeld(const RecordingLine& line) {
  return line.Await([](const RecordingLine::Record& r) { return !r.rts || r.xoff; });
}

std::string Payload(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    auto byte = static_cast<uint8_t>((i * 131 + i / 256) % 256);
    if (byte == kXon || byte == kXoff) byte = '.';
    bytes[i] = static_cast<char>(byte);
  }
  return bytes;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_.Com(1).SetPacing(false);
    pc_.Com(1).Attach(&line_);
    pc_.Com(1).SetCarrier(true);
    pc_.Com(1).SetCts(true);
    com_.hardware = &pc_;
    com_.eventRaise = [this] { ++raised_; };
    uint16_t irq = 0;
    ComOpen(com_, 1, irq, 8, 0, 0, 3, 0);
  }
  void TearDown() override {
    feeder_.Stop();
    ComClose(com_);
    pc_.Com(1).Attach(nullptr);
  }
  PcMachine pc_;
  RecordingLine line_{{.rts = true, .flowBytesApart = true}};
  Feeder feeder_{pc_.Com(1), line_};
  ComDriver com_;
  std::atomic<int> raised_{0};
};

TEST_F(EndToEnd, EveryByteArrivesOnceAndInOrderWhileFlowControlHoldsTheSender) {
  const std::string sent = Payload(kPayloadBytes);
  std::thread feeder([&] { feeder_.Feed(sent, com_); });

  std::string taken;
  taken.reserve(sent.size());
  int pauses = 0;
  while (taken.size() < sent.size()) {
    // A slow reader: now and then it stops taking until the sender is held back.
    if (taken.size() / 65536 > size_t(pauses) && sent.size() - taken.size() > 4096) {
      ++pauses;
      ASSERT_TRUE(WaitHeld(line_)) << "the ring filled and nobody held the sender";
    }
    if (ComCharReady(com_) == 1) {
      taken += static_cast<char>(ComGetChar(com_));
    } else {
      std::this_thread::yield();
    }
  }
  feeder.join();

  EXPECT_EQ(taken.size(), sent.size());
  EXPECT_TRUE(taken == sent) << "bytes lost, doubled or out of order";
  EXPECT_EQ(com_.droppedBytes, 0u);
  // Held back from the 1537th held byte. The count is sampled after each byte, and the reader
  // may take one before the sample, so the highest seen can be a little lower (the exact edge is
  // the driver's unit tests' business); never higher.
  EXPECT_LE(feeder_.MaxHeld(), kHoldAbove + 1) << "the sender was not held back in time";
  EXPECT_GT(feeder_.MaxHeld(), kHoldAbove - 16) << "the sender was held back too early";
  EXPECT_GE(line_.Holds(), pauses);
  EXPECT_EQ(raised_, 0);
}

TEST_F(EndToEnd, TextWeSendReachesTheLineWhole) {
  const std::string text = Payload(64 * 1024);
  ComPutString(com_, text);
  EXPECT_TRUE(line_.Received() == text);
  EXPECT_EQ(raised_, 0);
}

TEST_F(EndToEnd, CarrierDroppedOnTheLineRaisesTheEventInWatchModeTwo) {
  ComCarrierWatch(com_, 2);
  EXPECT_EQ(ComCharReady(com_), 0);
  EXPECT_EQ(raised_, 0);
  std::thread hangUp([&] {
    ASSERT_TRUE(pc_.Com(1).ReceiveByte('x', 10s));
    pc_.Com(1).SetCarrier(false);
  });
  hangUp.join();
  EXPECT_EQ(ComCharReady(com_), 0) << "no carrier: nothing is ready";
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(ComCharReady(com_), 0);
  EXPECT_EQ(raised_, 2) << "raised again at every call";

  ComCarrierWatch(com_, 1);
  EXPECT_EQ(ComCharReady(com_), 1) << "mode 1 does not test: the byte is there";
  EXPECT_EQ(raised_, 2);
}

}  // namespace
}  // namespace brenvix::testing
