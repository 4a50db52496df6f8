// One cycle's preamble as a visit runs it, from the splash to the start of the marquee: the
// start-time listing, the two configuration files, the drop-file copy through coopy.bat and its
// lines, com.cfg, the port opened over itself, the second splash. Real files in a scratch node;
// the caller's line is COM1 of the emulated PC without character pacing, so what is measured is
// the program and the platform, not 38400 bits per second.
#include <benchmark/benchmark.h>

#include <string>

#include "app/visit.h"
#include "data/config.h"
#include "data/dropfile.h"
#include "data/visitclock.h"
#include "pc/pc_machine.h"
#include "pc/serial_line.h"
#include "platform/platform.h"
#include "serial/comdriver.h"
#include "term/screens.h"
#include "tests/support/temp_dir.h"

namespace {

class SinkLine : public brenvix::SerialLine {
 public:
  void Transmit(uint8_t) override {}
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
};

// The node a visit's preamble reads: its configuration and the BBS's drop file.
void WriteNode(const brenvix::testing::TempDir& node) {
  node.Write("brenvix.cfg", "bbs\r\ndoor.sys\r\nBench Node\r\nx\r\ny\r\n");
  node.Write("bbsnum.cfg", "3\r\n6\r\n");
  std::string doorSys;
  for (int line = 1; line <= 19; ++line) {
    doorSys += line == 1 ? "COM1:" : line == 2 ? "38400" : line == 19 ? "60" : "line";
    doorSys += "\r\n";
  }
  node.Write("bbs/door.sys", doorSys);
}

void BM_CyclePreamble(benchmark::State& state) {
  const brenvix::testing::TempDir node("preamble");
  WriteNode(node);
  brenvix::PlatformSetup setup;
  setup.nodeDirectory = node.path();
  setup.clock = [] { return brenvix::LocalTime{2026, 12, 22, 10, 0, 0, 0}; };
  setup.launcher = [](const brenvix::LaunchRequest&) { return 0; };
  setup.consoleRedirected = true;
  brenvix::Platform pc(std::move(setup));
  SinkLine line;
  brenvix::PcMachine machine({38400, 38400, 38400, 38400}, &pc.Wake());
  brenvix::Uart8250& uart = machine.Com(1);
  uart.SetPacing(false);
  uart.Attach(&line);
  uart.SetCts(true);
  uart.SetDsr(true);
  uart.SetCarrier(true);
  brenvix::ComDriver com;
  com.hardware = &machine;
  brenvix::Visit v{pc, com, {}, {}, {}};
  brenvix::WriteStartTime(v);

  for (auto _ : state) {
    brenvix::ShowSplash(v);
    pc.ResetVisitState();
    v.cycle = brenvix::CycleState{};
    if (!brenvix::CheckStartTime(v)) state.SkipWithError("time.sav reads as missing");
    brenvix::ReadElapsedMinutes(v);
    brenvix::ReadMainConfig(v);
    pc.ConsoleClear();
    brenvix::ReadMenuCountAtCycleStart(v);
    brenvix::ImportDropFile(v);
    brenvix::ComCarrierWatch(com, 2);
    uint16_t statusWord = 0;
    brenvix::ComOpen(com, static_cast<int16_t>(v.cycle.caller.PortNumber), statusWord, 8, 0, 0, 3,
                     0);
    pc.EventArm([] {});
    v.cycle.clock.StartDate = pc.ClockDateText();
    brenvix::ShowSplash(v);
  }
  brenvix::ComClose(com);
  uart.Attach(nullptr);
}
BENCHMARK(BM_CyclePreamble)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
