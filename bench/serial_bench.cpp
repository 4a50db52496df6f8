// What the serial path costs on the emulated PC: caller bytes from the line thread through the
// UART, the interrupt gate and the driver's handler into ComGetChar, and text out through
// ComPutString; unpaced for the machinery alone, paced to see the line's rate kept.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "hw/ascii.h"
#include "pc/pc_machine.h"
#include "pc/serial_line.h"
#include "serial/comdriver.h"

namespace {

using namespace std::chrono_literals;

// A caller that sends without end and honours RTS; what we send is counted and dropped.
class BenchLine : public brenvix::SerialLine {
 public:
  void Transmit(uint8_t) override { sent_.fetch_add(1, std::memory_order_relaxed); }
  void SetDtr(bool) override {}
  void SetRts(bool on) override {
    std::lock_guard lock(mutex_);
    rts_ = on;
    changed_.notify_all();
  }
  void Feed(brenvix::Uart8250& uart) {
    uint8_t byte = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || rts_; });
        if (stop_) return;
      }
      const bool flowByte = byte == brenvix::ascii::kXon || byte == brenvix::ascii::kXoff;
      if (uart.ReceiveByte(flowByte ? '.' : byte, 10ms)) ++byte;
    }
  }
  void Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  uint64_t Sent() const { return sent_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool rts_ = true;
  bool stop_ = false;
  std::atomic<uint64_t> sent_{0};
};

struct OpenPort {
  explicit OpenPort(bool pacing, uint16_t flow) {
    pc.Com(1).SetPacing(pacing);
    pc.Com(1).Attach(&line);
    pc.Com(1).SetCarrier(true);
    pc.Com(1).SetCts(true);
    com.hardware = &pc;
    uint16_t irq = 0;
    brenvix::ComOpen(com, 1, irq, 8, 0, 0, flow, 0);
  }
  ~OpenPort() {
    line.Stop();
    brenvix::ComClose(com);
    pc.Com(1).Attach(nullptr);
  }
  brenvix::PcMachine pc;
  BenchLine line;
  brenvix::ComDriver com;
};

void BM_LineToComGetChar(benchmark::State& state) {
  OpenPort port(false, 2);
  std::thread feeder([&] { port.line.Feed(port.pc.Com(1)); });
  constexpr int kBytesPerIteration = 4096;
  for (auto _ : state) {
    for (int taken = 0; taken < kBytesPerIteration;) {
      if (brenvix::ComCharReady(port.com) == 1) {
        benchmark::DoNotOptimize(brenvix::ComGetChar(port.com));
        ++taken;
      }
    }
  }
  port.line.Stop();
  feeder.join();
  state.SetBytesProcessed(state.iterations() * kBytesPerIteration);
}
BENCHMARK(BM_LineToComGetChar)->UseRealTime();

void BM_ComPutStringUnpaced(benchmark::State& state) {
  OpenPort port(false, 3);
  const std::string text(4096, 'x');
  for (auto _ : state) brenvix::ComPutString(port.com, text);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ComPutStringUnpaced);

// At 38400 bit/s a character is 10 bits: 3840 bytes a second. rate_ratio is what was achieved
// over that (1.0 is exact; the bound is within 2%).
void BM_ComPutStringPaced38400(benchmark::State& state) {
  OpenPort port(true, 3);
  const std::string text(768, 'x');  // 200 ms of line time
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) brenvix::ComPutString(port.com, text);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(text.size());
  state.counters["rate_ratio"] = bytes / seconds / 3840.0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ComPutStringPaced38400)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
