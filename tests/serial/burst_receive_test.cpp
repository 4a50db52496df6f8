// Bursts from the line on the emulated PC: every byte of a burst goes through the driver's
// handler before the main flow's next poll, so a polling loop that gathers "everything waiting"
// never sees part of one; and a burst bigger than the ring stops where flow control holds the
// caller back, the rest kept for later and nothing lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "pc/pc_machine.h"
#include "pc/serial_line.h"
#include "serial/comdriver.h"

namespace brenvix::testing {
namespace {

using namespace std::chrono_literals;

// The caller's side: records what the UART sends, XON and XOFF included.
class RecordingCaller : public SerialLine {
 public:
  void Transmit(uint8_t byte) override {
    std::lock_guard lock(mutex_);
    if (byte == 0x13) held_ = true;
    if (byte == 0x11) held_ = false;
  }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool HeldByXoff() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  std::mutex mutex_;
  bool held_ = false;
};

struct OpenPort {
  PcMachine pc;
  RecordingCaller caller;
  ComDriver com;
  Uart8250& uart = pc.Com(1);
  explicit OpenPort(uint16_t flow) {
    uart.Attach(&caller);
    uart.SetPacing(false);
    uart.SetCarrier(true);
    uart.SetCts(true);
    com.hardware = &pc;
    com.eventRaise = [] {};
    uint16_t irq = 0;
    ComOpen(com, 1, irq, 8, 0, 0, flow, 0);
    ComFlush(com);
  }
  ~OpenPort() { ComClose(com); }
};

TEST(BurstReceive, APollingLoopNeverSeesPartOfABurst) {
  OpenPort port(3);
  // Bursts of 1 to 9 bytes; the loop below gathers key texts as the input routines do.
  std::string sent;
  std::set<size_t> ends;
  for (int i = 0; i < 3000; ++i) {
    sent += std::string(static_cast<size_t>(1 + i % 9), static_cast<char>('a' + i % 26));
    ends.insert(sent.size());
  }
  std::atomic<size_t> taken{0};
  std::thread line([&] {
    size_t at = 0;
    int count = 0;
    for (size_t end : ends) {
      // Mostly after the loop has taken everything, now and then straight after the last burst.
      if (++count % 3 != 0) {
        while (taken.load() < at) std::this_thread::yield();
      }
      while (at < end) {
        const size_t n = port.uart.ReceiveBurst(reinterpret_cast<const uint8_t*>(sent.data() + at),
                                                end - at, 10s, [] { return true; });
        ASSERT_GT(n, 0u);
        at += n;
      }
    }
  });
  std::string got;
  int texts = 0;
  // Patience runs out only while nothing comes: on a loaded core the two threads' turns are slow
  // in coming, and the whole takes as long as the machine makes it.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    if (ComCharReady(port.com) == 0) continue;
    while (ComCharReady(port.com) != 0) got += static_cast<char>(ComGetChar(port.com));
    deadline = std::chrono::steady_clock::now() + 10s;
    taken.store(got.size());
    ++texts;
    // A key text may hold several bursts that were all waiting, never part of one.
    EXPECT_TRUE(ends.count(got.size())) << "a key text ended inside a burst, at " << got.size();
    if (::testing::Test::HasFailure()) break;
  }
  taken.store(SIZE_MAX);  // lets the line go on, should the loop have stopped early
  line.join();
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, in order or not";
  EXPECT_GT(texts, 1);
}

TEST(BurstReceive, BurstBiggerThanTheRingStopsWhereFlowControlHoldsTheCaller) {
  struct Case {
    const char* name;
    uint16_t flow;
  };
  for (const Case& c : {Case{"RTS/CTS", 2}, Case{"XON/XOFF", 1}, Case{"both", 3}}) {
    SCOPED_TRACE(c.name);
    OpenPort port(c.flow);
    std::string sent;
    for (int i = 0; i < 5000; ++i) sent += static_cast<char>('A' + i % 17);  // no 11h or 13h
    auto keepGoing = [&] { return port.uart.Rts() && !port.caller.HeldByXoff(); };
    auto deliver = [&](size_t at) {
      return port.uart.ReceiveBurst(reinterpret_cast<const uint8_t*>(sent.data() + at),
                                    sent.size() - at, 10s, keepGoing);
    };

    // The first burst stops at the 1537th held byte, where the handler holds the caller back.
    size_t at = deliver(0);
    EXPECT_EQ(at, 1537u);
    EXPECT_FALSE(keepGoing());

    std::string got;
    while (got.size() < sent.size()) {
      ASSERT_NE(ComCharReady(port.com), 0) << "after " << got.size();
      got += static_cast<char>(ComGetChar(port.com));
      if (at < sent.size() && keepGoing()) at += deliver(at);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(port.com.droppedBytes.load(), 0u);
  }
}

}  // namespace
}  // namespace brenvix::testing
