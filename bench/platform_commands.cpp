// What the platform costs a visit: a menu waiting on keys (CPU time should stay far below the
// real time), and the command lines and file reads of one cycle's preamble.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

struct ScratchNode {
  ScratchNode() {
    std::random_device random;
    path = fs::temp_directory_path() / ("brenvix-bench-" + std::to_string(random()));
    fs::create_directories(path / "bbs");
  }
  ~ScratchNode() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  void Write(const fs::path& name, const std::string& bytes) const {
    std::ofstream(path / name, std::ios::binary) << bytes;
  }
  fs::path path;
};

brenvix::PlatformSetup SetupFor(const ScratchNode& node) {
  brenvix::PlatformSetup setup;
  setup.nodeDirectory = node.path;
  setup.launcher = [](const brenvix::LaunchRequest&) { return 0; };
  return setup;
}

// One poll of a menu that nobody answers; after the first few it waits briefly for a wake-up.
void BM_IdleKeyPoll(benchmark::State& state) {
  ScratchNode node;
  brenvix::Platform pc(SetupFor(node));
  for (int i = 0; i < 100; ++i) pc.ConsoleKeyPoll();
  for (auto _ : state) benchmark::DoNotOptimize(pc.ConsoleKeyPoll());
}
BENCHMARK(BM_IdleKeyPoll)->UseRealTime()->MinTime(1.0);

// The start-time listing, the drop-file copy through coopy.bat and the drop file's 19 lines.
void BM_CyclePreamble(benchmark::State& state) {
  ScratchNode node;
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
    pc.FileWriteLine(batch, "copy " + node.path.string() + "\\bbs\\door.sys");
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
