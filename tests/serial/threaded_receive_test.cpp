// The handler on a real second thread, as the emulated PC delivers it: interrupts taken under a
// gate that "interrupts disabled" holds, a sender that obeys RTS or XOFF, and the main flow
// taking bytes meanwhile. Every byte must arrive once and in order. Run under TSan too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "hw/ns8250.h"
#include "hw/pc_com_ports.h"
#include "serial/comdriver.h"
#include "serial/hardware.h"
#include "tests/support/wait_until.h"

namespace brenvix::testing {
namespace {

constexpr uint16_t kBase = pc_com_ports::kBase[1];
constexpr uint16_t kMcr = kBase + ns8250::kMcr, kLsr = kBase + ns8250::kLsr,
                   kMsr = kBase + ns8250::kMsr;

class ThreadedPc : public Hardware {
 public:
  ThreadedPc() { registers_ = {{kLsr, 0x60}, {kMsr, 0xB0}, {0x21, 0xFF}}; }

  // The remote sender: one byte per interrupt, held back by RTS low or by our XOFF.
  void Send(const std::string& bytes, bool obeyRts, const std::atomic<bool>& stop) {
    for (char c : bytes) {
      while (!stop && ((obeyRts && (Register(kMcr) & 0x02) == 0) || paused_)) {
        std::this_thread::yield();
      }
      if (stop) return;
      std::lock_guard gate(gate_);
      InterruptVector vector;
      {
        std::lock_guard lock(mutex_);
        rbr_ = static_cast<uint8_t>(c);
        vector = vectors_[0x0B];
      }
      if (vector.routine != nullptr) vector.routine(vector.context);
    }
  }
  uint8_t Register(uint16_t port) {
    std::lock_guard lock(mutex_);
    return registers_[port];
  }
  int xoffs() const { return xoffs_; }
  int rtsDrops() const { return rtsDrops_; }

  uint8_t In(uint16_t port) override {
    std::lock_guard lock(mutex_);
    return port == kBase ? rbr_ : registers_[port];
  }
  void Out(uint16_t port, uint8_t value) override {
    std::lock_guard lock(mutex_);
    if (port == kBase && value == 0x13) {
      paused_ = true;
      ++xoffs_;
    } else if (port == kBase && value == 0x11) {
      paused_ = false;
    }
    if (port == kMcr && (registers_[port] & 0x02) != 0 && (value & 0x02) == 0) ++rtsDrops_;
    registers_[port] = value;
  }
  void DisableInterrupts() override { gate_.lock(); }
  void EnableInterrupts() override { gate_.unlock(); }
  InterruptVector GetVector(uint8_t number) override {
    std::lock_guard lock(mutex_);
    return vectors_[number];
  }
  void SetVector(uint8_t number, InterruptVector vector) override {
    std::lock_guard lock(mutex_);
    vectors_[number] = vector;
  }
  void Int14(FossilRegisters&) override {}
  // The waits spin here: this PC has no wake-up of its own.
  uint64_t ChangeCount() override { return 0; }
  void WaitForChange(uint64_t) override {}

 private:
  std::mutex gate_;
  std::mutex mutex_;
  std::map<uint16_t, uint8_t> registers_;
  std::map<uint8_t, InterruptVector> vectors_;
  uint8_t rbr_ = 0;
  std::atomic<bool> paused_{false};
  std::atomic<int> xoffs_{0};
  std::atomic<int> rtsDrops_{0};
};

TEST(ThreadedReceive, EveryByteArrivesOnceAndInOrderUnderFlowControl) {
  const struct {
    uint16_t flow;
    bool obeyRts;
  } cases[] = {{1, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("flow " + std::to_string(c.flow));
    ThreadedPc pc;
    ComDriver com;
    com.hardware = &pc;
    uint16_t irq = 0;
    ComOpen(com, 2, irq, 8, 0, 0, c.flow, 0);

    std::string sent;
    for (int i = 0; i < 200000; ++i) {
      uint8_t byte = static_cast<uint8_t>(i * 7 % 256);
      if (byte == 0x11 || byte == 0x13) byte = '.';
      sent += static_cast<char>(byte);
    }
    std::atomic<bool> stop{false};
    std::thread sender([&] { pc.Send(sent, c.obeyRts, stop); });

    std::string taken;
    // A loaded machine may make this slow; it gives up only once no byte has moved for a while.
    auto lastMoved = std::chrono::steady_clock::now();
    int lastHeld = 0;
    const auto stalled = [&] {
      const auto now = std::chrono::steady_clock::now();
      const int held = com.heldCount;
      if (held != lastHeld) {
        lastHeld = held;
        lastMoved = now;
      }
      return now - lastMoved > kPatience;
    };
    int pass = 0;
    while (taken.size() < sent.size() && !stalled()) {
      while (ComCharReady(com) == 1) {
        taken += static_cast<char>(ComGetChar(com));
        lastMoved = std::chrono::steady_clock::now();
      }
      // Let the ring fill now and then, so that flow control really holds the sender.
      if (++pass % 64 == 0) {
        while (com.heldCount <= 1536 && taken.size() + com.heldCount < sent.size() && !stalled()) {
          std::this_thread::yield();
        }
      }
    }
    stop = true;
    sender.join();
    ComClose(com);

    EXPECT_EQ(taken.size(), sent.size());
    EXPECT_TRUE(taken == sent) << "bytes lost, doubled or out of order";
    EXPECT_EQ(com.droppedBytes, 0u);
    EXPECT_EQ(com.heldCount, 0);
    if (c.flow != 2) {
      EXPECT_GT(pc.xoffs(), 0) << "XON/XOFF never held the sender back";
    }
    if (c.flow != 1) {
      EXPECT_GT(pc.rtsDrops(), 0) << "RTS never held the sender back";
    }
  }
}

}  // namespace
}  // namespace brenvix::testing
