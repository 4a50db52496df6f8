#pragma once
// What is plugged into one COM port, as the host command line names it:
//   none | stdio | fd:N | listen:HOST:PORT | connect:HOST:PORT | tty:/dev/PATH | door32:PATH
//   [,raw|,telnet|,websocket] [,baud=N] [,charset=cp437|utf8|auto] [,del=raw|bs] [,idle=MINUTES]
#include <cstdint>
#include <string>

namespace brenvix {

enum class LineKind { kNone, kStdio, kFd, kListen, kConnect, kTty, kDoor32 };
// The caller's character set: the screens' own (CP437), UTF-8, or found out per caller.
enum class LineCharset { kCp437, kUtf8, kAuto };

struct LineSpec {
  LineKind kind = LineKind::kNone;
  std::string host;      // listen/connect; empty for listen means every local address
  uint16_t port = 0;     // listen/connect
  int fd = -1;           // fd:N
  std::string device;    // tty:/dev/PATH
  std::string dropFile;  // door32:PATH, the DOOR32.SYS that names the caller's descriptor
  bool telnet = false;   // listen/connect/door32 default on, stdio/fd/tty default off
  // listen: and fd: only: a browser's WebSocket after an HTTP upgrade (web_gate.h), and the page.
  bool websocket = false;
  // Set by the web gate once the upgrade is done on fd: the descriptor then carries frames;
  // earlyBytes is what the caller sent after the request, caller who they are, for the log.
  bool upgraded = false;
  std::string earlyBytes;
  std::string caller;
  bool charsetDeclared = false;  // the web page said its character set in the upgrade
  uint32_t baud = 38400;         // the rate the UART's divisor latch holds at power-on
  LineCharset charset = LineCharset::kCp437;
  bool delAsBackspace = false;  // the caller's DEL reaches the program as BS (parsed lines: yes)
  std::string text;             // as written, for messages and the log
  // No byte from the caller for this many minutes hangs the line up; 0 is no limit.
  double idleMinutes = 0;
  // Which of the defaulted options the line's text gave itself; the others follow the rule
  // below, some of it known only once the line is open or the node pool is known.
  bool charsetGiven = false;
  bool idleGiven = false;
};

inline constexpr double kDefaultIdleMinutes = 10;

// What a line's descriptor turns out to be once it is open.
enum class LineStream { kUnknown, kSocket, kTerminal, kOther };
LineStream StreamOf(int fd);

// The defaults, one rule for every kind of line. A person's terminal may be on the far end of
// every socket (listen, connect, fd:, door32:'s socket, a stdio socket) and of a stdio
// terminal (a pty from a BBS or sshd): its character set is found out per caller. A stdio pipe
// or a serial device (a real modem) carries CP437 as the screens hold it. DEL is Backspace on
// every line: today's terminals send it for that key. An idle limit stands wherever the door
// answers the caller itself (listen, connect, any line of a node pool): nobody else watches.
LineCharset DefaultCharset(LineKind kind, LineStream stream);
inline constexpr bool kDefaultDelAsBackspace = true;
double DefaultIdleMinutes(LineKind kind, bool pooled);
// The character set a line opens with, `input` being what its input descriptor turned out to be.
LineCharset OpenedCharset(const LineSpec& spec, LineStream input);

inline constexpr uint32_t kDefaultBaud = 38400;

// Parses one LINE; throws RunError with a one-line explanation when it is malformed.
LineSpec ParseLineSpec(const std::string& text);

// A short human description ("listen 127.0.0.1:2323 telnet 38400 bps idle 10 min"), for the log.
std::string DescribeLine(const LineSpec& spec);

}  // namespace brenvix
