// "type" of a 32 KB screen file onto the 80x25 model: the parser, the interpreter and the cells.
#include <benchmark/benchmark.h>

#include <string>

#include "pc/video.h"
#include "platform/console.h"

namespace {

// A screen file as operators draw them: colour changes, cursor moves, box-drawing bytes and text.
std::string ScreenFile(std::size_t size) {
  std::string bytes;
  int row = 1;
  while (bytes.size() < size) {
    bytes += "\x1b[" + std::to_string(row) + ";1H\x1b[1;3" + std::to_string(row % 8) + ";40m";
    bytes += "\xba  [" + std::to_string(row % 10) + "] \xfe Games and more games ";
    bytes += "\x1b[0;37m" + std::string(30, '\xc4') + "\xba\r\n";
    row = row % 24 + 1;
  }
  bytes.resize(size);
  return bytes;
}

void BM_TypeScreenFile32K(benchmark::State& state) {
  const std::string file = ScreenFile(32 * 1024);
  brenvix::VideoMemory video;
  brenvix::AnsiInterpreter ansi(video);
  for (auto _ : state) {
    ansi.Type(file);
    benchmark::DoNotOptimize(video.Generation());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_TypeScreenFile32K)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
