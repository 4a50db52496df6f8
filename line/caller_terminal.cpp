#include "line/caller_terminal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

#include "pc/cp437.h"

namespace brenvix {
namespace {

constexpr char kDel = 0x7F;
constexpr char kBackspace = 0x08;
// The probe: back to the line's start, a three-byte character (a double horizontal line), the
// cursor-position request; afterwards back to the start again and the line wiped.
constexpr std::string_view kProbeStart = "\r\xE2\x95\x90\x1b[6n";
constexpr std::string_view kProbeWipe = "\r\x1b[K";

// Terminal types that show CP437 as it is.
constexpr std::array<std::string_view, 7> kCp437Terminals = {
    "syncterm", "ansi-bbs", "netrunner", "pcansi", "ansi", "ibmpc", "cp437"};

bool ShowsCp437(const std::string& terminalType) {
  std::string name;
  for (char c : terminalType)
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(kCp437Terminals.begin(), kCp437Terminals.end(), name) != kCp437Terminals.end();
}

// The UTF-8 text of every byte 128-255; bytes below pass as they are.
const std::array<std::string, 128>& HighHalf() {
  static const std::array<std::string, 128> table = [] {
    std::array<std::string, 128> t;
    for (int byte = 0x80; byte < 0x100; ++byte) t[byte - 0x80] = Cp437ToUtf8(uint8_t(byte));
    return t;
  }();
  return table;
}

// Length of the sequence a UTF-8 lead byte starts; 0 for a byte that starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether a byte may follow a lead byte as its first continuation: the narrower ranges leave out
// the overlong forms, the UTF-16 surrogates and everything past U+10FFFF.
bool FitsAfterLead(unsigned char lead, unsigned char byte) {
  if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
  if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
  if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  return (byte & 0xC0) == 0x80;
}

char32_t DecodeSequence(const std::string& s) {
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

std::string CharsetName(LineCharset charset) {
  switch (charset) {
    case LineCharset::kCp437:
      return "cp437";
    case LineCharset::kUtf8:
      return "utf8";
    case LineCharset::kAuto:
      break;
  }
  return "auto";
}

}  // namespace

CallerTerminal::CallerTerminal(LineCharset charset, bool delAsBackspace, LineCodec& codec,
                               std::function<void(std::string_view)> note)
    : decided_(charset == LineCharset::kAuto ? LineCharset::kCp437 : charset),
      delAsBackspace_(delAsBackspace),
      codec_(codec),
      note_(std::move(note)) {
  if (charset == LineCharset::kAuto) phase_ = Phase::kWaitingForType;
}

void CallerTerminal::Start(Clock::time_point now, std::string& wire) {
  if (phase_ == Phase::kDecided) return;
  startedAt_ = now;
  codec_.AskTerminalType(wire);
  if (!codec_.TerminalType().asked) {
    std::string probe;
    SendProbe(now, probe);
    codec_.Encode(probe.data(), probe.size(), wire);
  }
}

void CallerTerminal::SendProbe(Clock::time_point, std::string& out) {
  phase_ = Phase::kProbing;
  probeSent_ = true;
  out += kProbeStart;
}

void CallerTerminal::Decide(LineCharset charset, const std::string& reason, std::string& keys,
                            std::string& out) {
  phase_ = Phase::kDecided;
  decided_ = charset;
  if (note_) note_("caller's terminal: " + CharsetName(charset) + " (" + reason + ")");
  if (probeSent_) out += kProbeWipe;
  Translate(heldOutput_.data(), heldOutput_.size(), out);
  heldOutput_.clear();
  std::string held;
  held.swap(heldInput_);
  if (!held.empty()) DecodeKeys(held.data(), held.size(), true, keys);
}

void CallerTerminal::Translate(const char* bytes, size_t size, std::string& out) const {
  if (decided_ != LineCharset::kUtf8) {
    out.append(bytes, size);
    return;
  }
  const auto& high = HighHalf();
  out.reserve(out.size() + size + size / 2);
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      out += high[byte - 0x80];
    }
  }
}

void CallerTerminal::Output(const char* bytes, size_t size, std::string& out) {
  if (phase_ != Phase::kDecided) {
    heldOutput_.append(bytes, size);
    return;
  }
  Translate(bytes, size, out);
}

void CallerTerminal::DecodeKeys(const char* data, size_t size, bool forDoor, std::string& keys) {
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    const auto byte = static_cast<unsigned char>(c);
    if (decided_ != LineCharset::kUtf8) {
      keys += c == kDel && forDoor && delAsBackspace_ ? kBackspace : c;
      continue;
    }
    if (!partial_.empty()) {
      const auto lead = static_cast<unsigned char>(partial_[0]);
      if (partial_.size() == 1 ? FitsAfterLead(lead, byte) : (byte & 0xC0) == 0x80) {
        partial_ += c;
        if (partial_.size() == SequenceLength(lead)) {
          const std::optional<uint8_t> cp437 = UnicodeToCp437(DecodeSequence(partial_));
          if (cp437) keys += static_cast<char>(*cp437);  // no CP437 byte: dropped
          partial_.clear();
        }
        continue;
      }
      partial_.clear();  // cut short or ill-formed: what came so far is no character
    }
    if (byte < 0x80) {
      keys += c == kDel && forDoor && delAsBackspace_ ? kBackspace : c;
    } else if (SequenceLength(byte) != 0) {
      partial_ += c;
    }
    // A stray continuation byte, or a byte that never starts UTF-8: dropped.
  }
}

// A byte of the caller's, the probe's answer taken out. While deciding, bytes below 128 go on at
// once (either set reads them alike); from the first one above on, all wait for the set.
void CallerTerminal::Typed(char byte, bool forDoor, std::string& keys) {
  if (phase_ != Phase::kDecided &&
      (!heldInput_.empty() || static_cast<unsigned char>(byte) >= 0x80)) {
    heldInput_ += byte;
    return;
  }
  DecodeKeys(&byte, 1, forDoor, keys);
}

bool CallerTerminal::LooksForAnswer(Clock::time_point now) const {
  if (!probeSent_ || answerTaken_) return false;
  return phase_ == Phase::kProbing || now < lateAnswerUntil_;
}

void CallerTerminal::TakeAnswer(std::string& keys, std::string& out) {
  answerTaken_ = true;
  if (phase_ != Phase::kProbing) return;  // a late answer: the decision stands
  const int column = answer_.Column();
  std::string reason =
      "the cursor moved " + std::to_string(column - 1) + " column(s) for one three-byte character";
  if (!terminalType_.empty()) reason += ", terminal type " + terminalType_;
  Decide(column == 2 ? LineCharset::kUtf8 : LineCharset::kCp437, reason, keys, out);
}

void CallerTerminal::LookAtTerminalType(Clock::time_point now, std::string& keys,
                                        std::string& out) {
  if (phase_ != Phase::kWaitingForType) return;
  const LineCodec::TerminalTypeAnswer answer = codec_.TerminalType();
  if (!answer.name.empty()) {
    terminalType_ = answer.name;
    if (ShowsCp437(answer.name)) {
      Decide(LineCharset::kCp437, "terminal type " + answer.name, keys, out);
      return;
    }
    SendProbe(now, out);
  } else if (answer.refused || now - startedAt_ >= kTypeWait) {
    SendProbe(now, out);
  }
}

bool CallerTerminal::Input(const std::string& data, bool forDoor, Clock::time_point now,
                           std::string& keys, std::string& out) {
  if (phase_ == Phase::kDecided && !LooksForAnswer(now)) {
    DecodeKeys(data.data(), data.size(), forDoor, keys);
    return !data.empty();
  }
  LookAtTerminalType(now, keys, out);
  bool typed = false;
  std::string passed;
  for (char c : data) {
    if (!LooksForAnswer(now)) {
      typed = true;
      Typed(c, forDoor, keys);
      continue;
    }
    const bool answered = answer_.Feed(c, passed);
    typed = typed || !passed.empty();
    for (char p : passed) Typed(p, forDoor, keys);
    passed.clear();
    if (answered) TakeAnswer(keys, out);
  }
  if (phase_ == Phase::kDecided) {
    // After the decision a key held back to see whether an answer follows would wait too long:
    // a late answer is taken only when it comes in one read.
    answer_.Release(passed);
    typed = typed || !passed.empty();
    DecodeKeys(passed.data(), passed.size(), forDoor, keys);
  }
  return typed;
}

size_t CallerTerminal::InputRoom() const {
  if (phase_ == Phase::kDecided) return SIZE_MAX;
  return heldInput_.size() < kHeldInputLimit ? kHeldInputLimit - heldInput_.size() : 0;
}

void CallerTerminal::Advance(Clock::time_point now, std::string& keys, std::string& out) {
  if (phase_ == Phase::kDecided) return;
  LookAtTerminalType(now, keys, out);
  if (phase_ == Phase::kDecided || now - startedAt_ < kDecisionLimit) return;
  std::string reason = probeSent_ ? "no answer to the cursor probe" : "no answer";
  if (!terminalType_.empty()) reason += ", terminal type " + terminalType_;
  reason += " within " + std::to_string(kDecisionLimit.count()) + " ms";
  if (probeSent_) lateAnswerUntil_ = now + kLateAnswerWindow;
  Decide(LineCharset::kCp437, reason, keys, out);
  // Part of an answer may be waiting: it was the caller's keys after all.
  std::string waited;
  answer_.Release(waited);
  DecodeKeys(waited.data(), waited.size(), true, keys);
}

CallerTerminal::Clock::time_point CallerTerminal::NextDeadline() const {
  switch (phase_) {
    case Phase::kWaitingForType:
      return startedAt_ + kTypeWait;
    case Phase::kProbing:
      return startedAt_ + kDecisionLimit;
    case Phase::kDecided:
      break;
  }
  return Clock::time_point::max();
}

}  // namespace brenvix
