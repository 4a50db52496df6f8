#include "platform/ansi_parser.h"

namespace brenvix {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kEndOfFile = 0x1A;

AnsiEvent Event(AnsiEvent::Kind kind, uint8_t byte = 0) {
  AnsiEvent event;
  event.kind = kind;
  event.byte = byte;
  return event;
}

}  // namespace

int AnsiSequence::ValueOr(int n, int fallback) const {
  if (n >= count || parameters[n] < 0) return fallback;
  return parameters[n];
}

int AnsiSequence::CountOr(int n, int fallback) const {
  int value = ValueOr(n, fallback);
  return value == 0 ? fallback : value;
}

AnsiEvent AnsiParser::Feed(uint8_t byte) {
  switch (state_) {
    case State::kGround:
      return Ground(byte);
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kCsi;
        sequence_ = AnsiSequence{};
        sequence_.parameters.fill(-1);
        digitsSeen_ = false;
        return {};
      }
      state_ = State::kGround;
      // A two-byte escape (ESC and one printable byte) means nothing here and is dropped;
      // anything else is taken as if the ESC had not been there.
      if (byte >= 0x20 && byte < 0x7F) return {};
      return Ground(byte);
    case State::kCsi:
      return InSequence(byte);
  }
  return {};
}

AnsiEvent AnsiParser::Ground(uint8_t byte) {
  if (byte == kEndOfFile) return Event(AnsiEvent::Kind::kEnd, byte);
  if (byte == kEscape) {
    state_ = State::kEscape;
    return {};
  }
  if (byte < 0x20) return Event(AnsiEvent::Kind::kControl, byte);
  return Event(AnsiEvent::Kind::kGlyph, byte);
}

AnsiEvent AnsiParser::InSequence(uint8_t byte) {
  AnsiSequence& s = sequence_;
  if (byte >= '0' && byte <= '9') {
    if (s.intermediate) s.malformed = true;
    if (s.count == 0) s.count = 1;
    int& value = s.parameters[s.count - 1];
    if (value < 0) value = 0;
    value = value * 10 + (byte - '0');
    if (value > AnsiSequence::kMaxValue) value = AnsiSequence::kMaxValue;
    digitsSeen_ = true;
    return {};
  }
  if (byte == ';') {
    if (s.intermediate) s.malformed = true;
    if (s.count == 0) s.count = 1;  // ";5H": the first parameter was left out
    // Parameters past the last slot are read and forgotten.
    if (s.count < AnsiSequence::kMaxParameters) {
      ++s.count;
    } else {
      s.malformed = true;
    }
    digitsSeen_ = true;
    return {};
  }
  if (byte >= 0x3A && byte <= 0x3F) {  // ':' and the private markers < = > ?
    if (byte != ':' && !digitsSeen_ && s.marker == 0 && !s.intermediate) {
      s.marker = static_cast<char>(byte);
    } else {
      s.malformed = true;
    }
    digitsSeen_ = true;
    return {};
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    s.intermediate = true;
    return {};
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::kGround;
    AnsiEvent event = Event(AnsiEvent::Kind::kSequence, byte);
    s.final = static_cast<char>(byte);
    event.sequence = s;
    return event;
  }
  // A control byte, DEL or a byte of the upper half cuts the sequence off; the byte itself
  // counts as text again.
  state_ = State::kGround;
  return Ground(byte);
}

}  // namespace brenvix
