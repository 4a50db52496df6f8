#pragma once
// The caller's line as a demo door sees it: raw bytes on standard input and output, ANSI out,
// CR LF line ends. A hang-up (SIGHUP, end of input, a failed write) makes every call report
// the line gone, so a door only has to return.
#include <optional>
#include <string>
#include <string_view>

namespace demo_door {

// What a read gives when no byte came: the line ended, or the wait ran out.
inline constexpr int kLineGone = -1;
inline constexpr int kNoByte = -2;

// Holds the line for the door's lifetime: raw mode on a terminal, restored on the way out.
class CallerLine {
 public:
  CallerLine();
  ~CallerLine();
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  bool Gone() const { return gone_; }
  // Sends the bytes; false once the line is gone.
  bool Send(std::string_view bytes);
  // One byte (0-255), kLineGone, or kNoByte after timeoutMs (negative: wait for ever).
  int ReadByte(int timeoutMs = -1);
  // Any key; a LF right after a CR belongs to the Enter before it and is skipped.
  int ReadKey();
  // A line typed with echo and backspace, ended by Enter (CR, or a LF on its own);
  // nothing when the line is gone.
  std::optional<std::string> ReadLine(std::size_t maxLength);

 private:
  bool gone_ = false;
  bool lastWasCr_ = false;
};

// ANSI texts every caller's terminal knows.
std::string Clear();
std::string At(int row, int column);
// A PC colour number 0-15 on black.
std::string Colour(int pcColour);
// The text followed by CR LF.
std::string Line(std::string_view text);

}  // namespace demo_door
