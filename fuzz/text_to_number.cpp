// Any text read as a number: the only failures are the two a number may raise; a number kept in
// single precision reads back from its own text to within its seven digits.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/run_error.h"
#include "text/text.h"

namespace {

bool IsNumberError(const brenvix::RunError& error) {
  const std::string what = error.what();
  return what == brenvix::error_text::kOverflow || what == brenvix::error_text::kTypeMismatch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const brenvix::Text text(reinterpret_cast<const char*>(data), size);
  double value = 0;
  try {
    value = brenvix::TextToNumber(text);
  } catch (const brenvix::RunError& error) {
    if (!IsNumberError(error)) std::abort();
    return 0;
  }
  if (!std::isfinite(value)) std::abort();
  try {
    brenvix::RoundToWhole(value);
  } catch (const brenvix::RunError& error) {
    if (std::string(error.what()) != brenvix::error_text::kOverflow) std::abort();
  }
  if (std::fabs(value) > FLT_MAX) return 0;
  const float kept = static_cast<float>(value);
  const brenvix::Text written = brenvix::NumberToText(kept);
  if (written.empty() || written.size() > 14) std::abort();
  const double again = brenvix::TextToNumber(written);
  if (std::fabs(again - kept) > std::fabs(static_cast<double>(kept)) * 1e-6) std::abort();
  return 0;
}
