#pragma once
// Splits a screen file's bytes into events: a glyph to show, a control byte, a complete
// control sequence (ESC [ parameters final), or the end-of-file byte 1A. Knows nothing of cells.
#include <array>
#include <cstdint>

namespace brenvix {

struct AnsiSequence {
  static constexpr int kMaxParameters = 16;
  static constexpr int kMaxValue = 9999;
  std::array<int, kMaxParameters> parameters{};  // -1 where a parameter was left out
  int count = 0;
  char marker = 0;            // a leading private marker such as '?' or '=', else 0
  bool intermediate = false;  // any byte 20-2F before the final byte
  bool malformed = false;     // a marker in the middle, a ':' sub-parameter
  char final = 0;

  // The n-th parameter, or fallback where it is missing or 0 (the defaults of cursor moves).
  int CountOr(int n, int fallback) const;
  // The n-th parameter, or fallback where it is missing.
  int ValueOr(int n, int fallback) const;
};

struct AnsiEvent {
  enum class Kind { kNone, kGlyph, kControl, kSequence, kEnd };
  Kind kind = Kind::kNone;
  uint8_t byte = 0;
  AnsiSequence sequence;
};

class AnsiParser {
 public:
  // One byte in, at most one event out; kNone while a sequence is being collected or after a
  // byte that is swallowed.
  AnsiEvent Feed(uint8_t byte);
  void Reset() { state_ = State::kGround; }

 private:
  enum class State { kGround, kEscape, kCsi };
  AnsiEvent Ground(uint8_t byte);
  AnsiEvent InSequence(uint8_t byte);

  State state_ = State::kGround;
  AnsiSequence sequence_;
  bool digitsSeen_ = false;
};

}  // namespace brenvix
