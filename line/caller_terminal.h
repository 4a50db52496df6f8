#pragma once
// The caller's terminal, between the line's codec (telnet or raw) and the UART: the character set
// it shows (the screens' CP437 as it is, or UTF-8 both ways) and the keys it sends (DEL for
// Backspace). With charset auto it finds the set out per caller before the program's first byte
// goes out: the telnet terminal type where the client tells one, else a cursor-position probe
// (a three-byte character, then ESC [ 6 n: one column moved is UTF-8, more is CP437), wiped off
// the caller's screen again; no answer in time is CP437. The probe's answer is never a key; every
// other byte the caller sends meanwhile goes on to the program at once (where the set cannot
// change it), so the program's own flushes treat it as on any other line.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "line/cursor_answer.h"
#include "line/line_form.h"
#include "line/telnet_codec.h"

namespace brenvix {

class CallerTerminal {
 public:
  using Clock = std::chrono::steady_clock;
  // Output is held for the decision at most this long after Start.
  static constexpr auto kDecisionLimit = std::chrono::milliseconds(300);
  // How long a telnet client gets to answer DO TERMINAL-TYPE before the probe goes out.
  static constexpr auto kTypeWait = std::chrono::milliseconds(100);
  // A probe answer later than the decision is still taken off the caller's keys for this long.
  static constexpr auto kLateAnswerWindow = std::chrono::seconds(3);
  // The most of the caller's bytes held while deciding (those whose meaning waits for the set).
  static constexpr size_t kHeldInputLimit = 4096;

  // codec: the line's codec, asked for the terminal type; note: where the decision is told.
  CallerTerminal(LineCharset charset, bool delAsBackspace, LineCodec& codec,
                 std::function<void(std::string_view)> note = nullptr);

  // Begins the decision (auto); wire gets what goes to the line at once (already encoded).
  void Start(Clock::time_point now, std::string& wire);

  // The program's bytes, or a launched program's, for the caller; out gets them in the caller's
  // set (unencoded). Held while the set is not decided yet.
  void Output(const char* bytes, size_t size, std::string& out);
  // The caller's bytes as the codec decoded them; keys gets them in CP437. forDoor: DEL becomes
  // BS where that is on (a launched program gets the caller's keys as they are). out gets what
  // must go to the caller now (unencoded). True when data held a key, not only the probe's
  // answer.
  bool Input(const std::string& data, bool forDoor, Clock::time_point now, std::string& keys,
             std::string& out);
  // How many of the caller's bytes may be read now: while deciding, what is held leaves room
  // for no more than kHeldInputLimit.
  size_t InputRoom() const;
  // Moves the decision on; out gets what is due to the caller, keys what was held back.
  void Advance(Clock::time_point now, std::string& keys, std::string& out);
  // When Advance next has something to do; Clock::time_point::max() when never.
  Clock::time_point NextDeadline() const;

  bool Deciding() const { return phase_ != Phase::kDecided; }
  // Output goes to the caller unchanged (no translation, nothing held).
  bool PassesOutput() const { return phase_ == Phase::kDecided && decided_ != LineCharset::kUtf8; }
  LineCharset Charset() const { return decided_; }

 private:
  enum class Phase { kWaitingForType, kProbing, kDecided };
  void SendProbe(Clock::time_point now, std::string& out);
  void Decide(LineCharset charset, const std::string& reason, std::string& keys, std::string& out);
  void Translate(const char* bytes, size_t size, std::string& out) const;
  void DecodeKeys(const char* data, size_t size, bool forDoor, std::string& keys);
  void Typed(char byte, bool forDoor, std::string& keys);
  bool LooksForAnswer(Clock::time_point now) const;
  void TakeAnswer(std::string& keys, std::string& out);
  void LookAtTerminalType(Clock::time_point now, std::string& keys, std::string& out);

  LineCharset decided_;
  bool delAsBackspace_;
  LineCodec& codec_;
  std::function<void(std::string_view)> note_;
  Phase phase_ = Phase::kDecided;
  Clock::time_point startedAt_{};
  Clock::time_point lateAnswerUntil_{};
  bool probeSent_ = false;
  std::string heldOutput_;
  // The caller's bytes while deciding, as they came, from the first one the set may change.
  std::string heldInput_;
  CursorAnswerFinder answer_;
  bool answerTaken_ = false;
  std::string terminalType_;
  // A UTF-8 sequence cut by the end of a read: its bytes so far.
  std::string partial_;
};

}  // namespace brenvix
