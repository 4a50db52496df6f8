// What number texts cost: every cursor text, colour code, clock value and menu choice passes
// through these conversions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

// The seed is fixed, so repeated runs of one build convert the same numbers and their times can be
// compared.
std::vector<float> SpreadOfFloats(std::size_t count) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> exponent(-40.0f, 38.0f);
  std::uniform_real_distribution<float> mantissa(1.0f, 10.0f);
  std::vector<float> numbers;
  for (std::size_t i = 0; i < count; ++i) {
    // Signs alternate from plus at index 0. The cast drops the exponent's fraction toward zero:
    // 37.9 becomes 37, so a mantissa of 9.9 gives 9.9e37, still under the float limit of about
    // 3.4e38. At the other end -39.5 becomes -39, which lands among the subnormal floats.
    numbers.push_back((i % 2 ? -1.0f : 1.0f) * mantissa(random) *
                      std::pow(10.0f, static_cast<float>(static_cast<int>(exponent(random)))));
  }
  return numbers;
}

// Small whole numbers: what screen rows, columns and minutes look like.
void BM_NumberToTextWhole(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(brenvix::NumberToText(static_cast<float>(n)));
    // Runs through 0 to 1439, the minutes of a day, then starts again at 0.
    n = (n + 1) % 1440;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberToTextWhole);

void BM_NumberToTextSpread(benchmark::State& state) {
  // Built before the timed loop, so drawing the random numbers is not measured.
  const std::vector<float> numbers = SpreadOfFloats(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(brenvix::NumberToText(numbers[i]));
    i = (i + 1) % numbers.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberToTextSpread);

void BM_TextToNumber(benchmark::State& state) {
  // The texts are taken in turn, one an iteration, so the reported time is an average over short,
  // long, padded and non-numeric input rather than the cost of one kind.
  const std::vector<brenvix::Text> texts = {
      "2",      " 3",    "1.5",           "Q",      "",       "1e1", "-1",       " 754",
      "&HFFFF", "12:34", " 1.234568E+07", "32767%", " 1440 ", "1 2", ".0000001", "x"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(brenvix::TextToNumber(texts[i]));
    i = (i + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextToNumber);

// The longest text the reader looks at: 255 digits.
void BM_TextToNumberLongest(benchmark::State& state) {
  const brenvix::Text text(400, '7');
  for (auto _ : state) benchmark::DoNotOptimize(brenvix::TextToNumber(text));
  // Counts the 255 digits looked at, not the 400 supplied, which would overstate the rate.
  state.SetBytesProcessed(state.iterations() * 255);
}
BENCHMARK(BM_TextToNumberLongest);

void BM_RoundTrip(benchmark::State& state) {
  const std::vector<float> numbers = SpreadOfFloats(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    // Each iteration times both conversions plus the text passed between them. The result is not
    // compared with the number it came from, so this measures speed only.
    benchmark::DoNotOptimize(brenvix::TextToNumber(brenvix::NumberToText(numbers[i])));
    i = (i + 1) % numbers.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip);

}  // namespace

BENCHMARK_MAIN();
