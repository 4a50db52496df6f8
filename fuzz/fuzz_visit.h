#pragma once
// A whole visit for fuzz targets: a scratch node on disk, the emulated PC with a caller's line on
// every port that swallows what it is sent and keeps the carrier up, scripted sysop keys and a
// clock that stands still. Deterministic: nothing but the keys drives it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/visit.h"
#include "pc/pc_machine.h"
#include "pc/serial_line.h"
#include "platform/platform.h"
#include "serial/comdriver.h"
#include "tests/support/temp_dir.h"

namespace brenvix::fuzz {

class SinkLine : public SerialLine {
 public:
  void Transmit(uint8_t) override {}
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
};

// The node every fuzzed visit starts from; the target then overwrites what it fuzzes.
inline void WriteStandardNode(const testing::TempDir& node, const std::string& dropName) {
  node.Write("brenvix.cfg", "bbs\r\n" + dropName + "\r\nFuzz Node\r\nx\r\ny\r\n");
  node.Write("bbsnum.cfg", "4\r\n8\r\n");
  node.Write("screen1.ans", "\x1b[2J\x1b[1;1HMAIN\r\n1) One\r\n");
  for (int n = 1; n <= 4; ++n) {
    node.Write("scr" + std::to_string(n) + ".ans", "\x1b[2J\x1b[1;1HCATEGORY\r\n");
  }
  node.Write("1exe1.bat", "@ECHO OFF\r\nECHO %1 %2>args.txt\r\n");
}

// Runs one visit with the keys queued on the sysop's keyboard; answers how it ended.
inline VisitOutcome RunVisitWithKeys(const testing::TempDir& node,
                                     const std::vector<std::string>& keys) {
  PlatformSetup setup;
  setup.nodeDirectory = node.path();
  setup.clock = [] { return LocalTime{2026, 12, 22, 10, 0, 0, 0}; };
  setup.launcher = [](const LaunchRequest&) { return 0; };
  setup.consoleRedirected = true;
  Platform pc(std::move(setup));
  SinkLine line;
  PcMachine machine({38400, 38400, 38400, 38400}, &pc.Wake());
  for (int n = 1; n <= 4; ++n) {
    Uart8250& uart = machine.Com(n);
    uart.SetPacing(false);
    uart.Attach(&line);
    uart.SetCts(true);
    uart.SetDsr(true);
    uart.SetCarrier(true);
  }
  ComDriver com;
  com.hardware = &machine;
  com.eventRaise = [&pc] { pc.EventRaise(); };
  for (const auto& key : keys) pc.Keys().Push(key);
  const VisitOutcome outcome = RunVisit(pc, com);
  for (int n = 1; n <= 4; ++n) machine.Com(n).Attach(nullptr);
  return outcome;
}

// Keys that end a visit from any waiting point: a backspace empties a half-typed choice (and is
// ignored where any key is awaited), Q then Enter quits at a menu. Repeated for the cycles a
// launch may start; the last key left waiting cuts the farewell pause short.
inline void AddQuittingKeys(std::vector<std::string>& keys) {
  for (int n = 0; n < 6; ++n) {
    keys.insert(keys.end(), {"\b", "q", "\r"});
  }
  keys.push_back(" ");
}

}  // namespace brenvix::fuzz
