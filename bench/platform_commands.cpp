// What the platform costs a visit: a menu waiting on keys (CPU time should stay far below the
// real time), and the command lines and file reads of one cycle's preamble.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

brenvix::PlatformSetup SetupFor(const brenvix::testing::TempDir& node) {
  brenvix::PlatformSetup setup;
  setup.nodeDirectory = node.path();
  setup.launcher = [](const brenvix::LaunchRequest&) { return 0; };
  return setup;
}

// One poll of a menu that nobody answers; after the first few it waits briefly for a wake-up.
void BM_IdleKeyPoll(benchmark::State& state) {
  const brenvix::testing::TempDir node("bench");
  brenvix::Platform pc(SetupFor(node));
  for (int i = 0; i < 100; ++i) pc.ConsoleKeyPoll();
  for (auto _ : state) benchmark::DoNotOptimize(pc.ConsoleKeyPoll());
}
BENCHMARK(BM_IdleKeyPoll)->UseRealTime()->MinTime(1.0);

// The start-time listing, the drop-file copy through coopy.bat and the drop file's 19 lines.
void BM_CyclePreamble(benchmark::State& state) {
  const brenvix::testing::TempDir node("bench");
  std::string doorSys;
  for (int line = 1; line <= 19; ++line) doorSys += "line " + std::to_string(line) + "\r\n";
  node.Write("bbs/door.sys", doorSys);
  node.Write("time.sav", " 754\r\n");
  brenvix::Platform pc(SetupFor(node));
  for (auto _ : state) {
    pc.RunCommand("dir time.save>time.dat");
    brenvix::FileNumber listing = pc.FileOpenRead("time.dat");
    while (!pc.FileAtEnd(listing)) pc.FileReadLine(listing);
    pc.FileClose(listing);
    pc.FileDelete("time.dat");
    brenvix::FileNumber batch = pc.FileOpenWrite("coopy.bat");
    pc.FileWriteLine(batch, "@ECHO OFF");
    pc.FileWriteLine(batch, "copy " + node.path().string() + "\\bbs\\door.sys");
    pc.FileClose(batch);
    pc.RunCommand("coopy.bat");
    pc.FileDelete("coopy.bat");
    brenvix::FileNumber drop = pc.FileOpenRead("door.sys");
    for (int line = 0; line < 19; ++line) benchmark::DoNotOptimize(pc.FileReadLine(drop));
    pc.FileClose(drop);
  }
}
BENCHMARK(BM_CyclePreamble);

}  // namespace

BENCHMARK_MAIN();
