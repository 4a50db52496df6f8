#pragma once
// What is plugged into one COM port, as the host command line names it:
//   none | stdio | fd:N | listen:HOST:PORT | connect:HOST:PORT | tty:/dev/PATH | door32:PATH
//   [,raw|,telnet] [,baud=N] [,charset=cp437|utf8|auto] [,del=raw|bs] [,idle=MINUTES]
#include <cstdint>
#include <string>

namespace brenvix {

enum class LineKind { kNone, kStdio, kFd, kListen, kConnect, kTty, kDoor32 };
// The caller's character set: the screens' own (CP437), UTF-8, or found out per caller.
enum class LineCharset { kCp437, kUtf8, kAuto };

struct LineSpec {
  LineKind kind = LineKind::kNone;
  std::string host;       // listen/connect; empty for listen means every local address
  uint16_t port = 0;      // listen/connect
  int fd = -1;            // fd:N
  std::string device;     // tty:/dev/PATH
  std::string dropFile;   // door32:PATH, the DOOR32.SYS that names the caller's descriptor
  bool telnet = false;    // listen/connect/door32 default on, stdio/fd/tty default off
  uint32_t baud = 38400;  // the rate the UART's divisor latch holds at power-on
  // auto on listen and connect telnet lines, where the door is the caller's first contact;
  // cp437 elsewhere, where a BBS in front does its own translation.
  LineCharset charset = LineCharset::kCp437;
  bool delAsBackspace = false;  // the caller's DEL reaches the program as BS: telnet lines
  std::string text;             // as written, for messages and the log
  // No byte from the caller for this many minutes hangs the line up; 0 is no limit. Listen and
  // connect lines have one unless told otherwise: nobody else watches their callers.
  double idleMinutes = 0;
};

inline constexpr double kDefaultIdleMinutes = 10;

inline constexpr uint32_t kDefaultBaud = 38400;

// Parses one LINE; throws RunError with a one-line explanation when it is malformed.
LineSpec ParseLineSpec(const std::string& text);

// A short human description ("listen 127.0.0.1:2323 telnet 38400 bps idle 10 min"), for the log.
std::string DescribeLine(const LineSpec& spec);

}  // namespace brenvix
