/*
 * Turns the text of one LINE argument into a LineSpec, settles the defaults that depend on the
 * kind of line, and renders a spec as text for the log. ParseLineSpec cuts the text at commas: the
 * first part fixes the kind and its address, the defaults for that kind are filled in, and the
 * remaining parts then overwrite them one by one. That order matters, because the defaults and the
 * websocket option both look at the kind. Malformed text leaves through Bad as a RunError, so a
 * caller never receives a half-filled spec.
 */
#include "line/line_form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <sstream>
#include <string_view>
#include <vector>

#include "text/run_error.h"

namespace brenvix {
namespace {

// The result has at least one element, even for empty text, so the caller may use parts[0]
// unchecked. Empty pieces are kept: "stdio,,raw" gives "stdio", "" and "raw", and the empty one is
// later refused as an unknown option.
std::vector<std::string_view> SplitOnComma(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// Whole decimal number within [low, high], or false.
bool ParseNumber(std::string_view digits, long long low, long long high, long long& value) {
  // Ten digits are enough for INT_MAX, the largest bound used here, and cannot overflow a long
  // long. Leading zeros count towards the ten. Signs and spaces fail the digit check, so "+80" is
  // refused.
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() && value >= low &&
         value <= high;
}

// Being noreturn, it lets the parsers carry on after a failed check without an else or a return.
[[noreturn]] void Bad(const std::string& text, const std::string& why) {
  throw RunError("bad line \"" + text + "\": " + why);
}

// HOST:PORT, HOST may be a bracketed IPv6 address; for listen HOST may be empty.
void ParseHostPort(const std::string& text, std::string_view address, bool hostOptional,
                   LineSpec& spec) {
  // Splits at the last colon because an IPv6 host holds colons of its own: "[::1]:2323" gives host
  // "[::1]" and port "2323". Without brackets, "::1:2323" would be ambiguous, so a colon left in
  // the host is refused below.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) Bad(text, "expected HOST:PORT");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  // The brackets are dropped here, so spec.host holds the bare address, "::1" for "[::1]".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    Bad(text, "write an IPv6 address in brackets, as [::1]:PORT");
  }
  if (host.empty() && !hostOptional) Bad(text, "missing host before the port");
  for (char c : host) {
    // Refuses spaces, control characters and DEL. Bytes above 127 fail too, whether char is signed
    // (negative, so below the space) or unsigned (above the tilde).
    if (c <= ' ' || c > '~') Bad(text, "the host holds a character that is not allowed");
  }
  long long number = 0;
  if (!ParseNumber(port, 1, 65535, number)) Bad(text, "the port must be a number from 1 to 65535");
  spec.host = std::string(host);
  spec.port = static_cast<uint16_t>(number);
}

// MINUTES for idle=: a decimal number, a fraction allowed (0.5 is half a minute), 0 to 1440.
bool ParseMinutes(std::string_view text, double& minutes) {
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  // At most six fraction digits, which keeps the fraction within the 999999 allowed below. ".5"
  // passes with an empty whole part, while "5." is refused by the next line.
  if ((whole.empty() && fraction.empty()) || fraction.size() > 6) return false;
  if (point != std::string_view::npos && fraction.empty()) return false;
  long long number = 0, part = 0;
  if (!whole.empty() && !ParseNumber(whole, 0, 1440, number)) return false;
  if (!fraction.empty() && !ParseNumber(fraction, 0, 999999, part)) return false;
  // The scale counts the digits as written, so leading zeros keep their weight: "1.05" gives
  // number 1, part 5 and scale 100, hence 1.05 minutes.
  double scale = 1;
  for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  minutes = static_cast<double>(number) + static_cast<double>(part) / scale;
  // Checked again on the sum, since "1440.5" has a whole part that is within range by itself.
  return minutes <= 1440;
}

// The line's kind and where it goes: the text before the first comma.
void ParseLineKind(const std::string& text, std::string_view head, LineSpec& spec) {
  if (head == "none") {
    spec.kind = LineKind::kNone;
  } else if (head == "stdio") {
    spec.kind = LineKind::kStdio;
  } else if (head.starts_with("fd:")) {
    long long number = 0;
    if (!ParseNumber(head.substr(3), 0, INT_MAX, number)) {
      Bad(text, "fd:N needs a file descriptor number");
    }
    spec.kind = LineKind::kFd;
    spec.fd = static_cast<int>(number);
  } else if (head.starts_with("listen:")) {
    spec.kind = LineKind::kListen;
    ParseHostPort(text, head.substr(7), true, spec);
  } else if (head.starts_with("connect:")) {
    spec.kind = LineKind::kConnect;
    ParseHostPort(text, head.substr(8), false, spec);
  } else if (head.starts_with("tty:")) {
    std::string_view path = head.substr(4);
    // Five characters is "/dev/" with no device name after it.
    if (!path.starts_with("/dev/") || path.size() == 5)
      Bad(text, "tty: needs a device path /dev/...");
    // Keeps the path textually below /dev: "/dev/../etc/x" contains "/../" and "/dev/.." ends with
    // "/..". Symbolic links are not looked at here.
    if (path.find("/../") != std::string_view::npos || path.ends_with("/..")) {
      Bad(text, "tty: needs a device path /dev/...");
    }
    spec.kind = LineKind::kTty;
    spec.device = std::string(path);
  } else if (head.starts_with("door32:")) {
    if (head.size() == 7) Bad(text, "door32: needs the path of a DOOR32.SYS");
    spec.kind = LineKind::kDoor32;
    spec.dropFile = std::string(head.substr(7));
  } else {
    Bad(text,
        "expected none, stdio, fd:N, listen:HOST:PORT, connect:HOST:PORT, tty:/dev/PATH or "
        "door32:PATH");
  }
}

// Which options a line's text has given so far: each may be given once.
struct OptionsGiven {
  bool protocol = false, baud = false, charset = false, del = false, idle = false;
};

// Applies one option over the defaults already in spec. Needs spec.kind to be set, and throws on a
// repeated option even when the value is the same, so the order of options never decides which
// value wins.
void ParseLineOption(const std::string& text, std::string_view option, OptionsGiven& given,
                     LineSpec& spec) {
  if (option == "raw" || option == "telnet" || option == "websocket") {
    // The three protocols share one flag, as they exclude each other: "raw,telnet" is refused just
    // like "raw,raw".
    if (given.protocol) Bad(text, "give raw, telnet or websocket only once");
    given.protocol = true;
    // Both fields are assigned for each of the three words. That is how raw, or websocket,
    // switches off the telnet that a listen: line has by default.
    spec.telnet = option == "telnet";
    spec.websocket = option == "websocket";
    if (spec.websocket && spec.kind != LineKind::kListen && spec.kind != LineKind::kFd) {
      Bad(text, "websocket is for listen: and fd: lines");
    }
  } else if (option.starts_with("baud=")) {
    long long number = 0;
    if (given.baud) Bad(text, "give baud= only once");
    if (!ParseNumber(option.substr(5), 50, 115200, number)) {
      Bad(text, "baud= must be a number from 50 to 115200");
    }
    given.baud = true;
    spec.baud = static_cast<uint32_t>(number);
  } else if (option.starts_with("charset=")) {
    if (given.charset) Bad(text, "give charset= only once");
    std::string_view set = option.substr(8);
    if (set == "cp437") {
      spec.charset = LineCharset::kCp437;
    } else if (set == "utf8") {
      spec.charset = LineCharset::kUtf8;
    } else if (set == "auto") {
      spec.charset = LineCharset::kAuto;
    } else {
      Bad(text, "charset= must be cp437, utf8 or auto");
    }
    given.charset = true;
  } else if (option.starts_with("del=")) {
    if (given.del) Bad(text, "give del= only once");
    std::string_view del = option.substr(4);
    if (del != "raw" && del != "bs") Bad(text, "del= must be raw or bs");
    given.del = true;
    spec.delAsBackspace = del == "bs";
  } else if (option.starts_with("idle=")) {
    if (given.idle) Bad(text, "give idle= only once");
    if (!ParseMinutes(option.substr(5), spec.idleMinutes)) {
      Bad(text, "idle= must be a number of minutes from 0 (no limit) to 1440");
    }
    given.idle = true;
  } else {
    Bad(text, "unknown option \"" + std::string(option) +
                  "\" (expected raw, telnet, websocket, baud=N, charset=SET, del=raw|bs or "
                  "idle=MINUTES)");
  }
}

}  // namespace

// Sockets are recognised first by file type, then terminals by isatty; pipes and regular files end
// up as kOther. A descriptor that fstat cannot examine, such as a closed one, gives kUnknown
// rather than an error.
LineStream StreamOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return LineStream::kUnknown;
  if (S_ISSOCK(info.st_mode)) return LineStream::kSocket;
  return isatty(fd) == 1 ? LineStream::kTerminal : LineStream::kOther;
}

// The stream matters for stdio alone. While it is still kUnknown, as during parsing, stdio gets
// CP437 as a provisional answer, which OpenedCharset replaces once the descriptor can be examined.
LineCharset DefaultCharset(LineKind kind, LineStream stream) {
  switch (kind) {
    case LineKind::kListen:
    case LineKind::kConnect:
    case LineKind::kFd:
    case LineKind::kDoor32:
      return LineCharset::kAuto;
    case LineKind::kStdio:
      return stream == LineStream::kSocket || stream == LineStream::kTerminal ? LineCharset::kAuto
                                                                              : LineCharset::kCp437;
    case LineKind::kNone:
    case LineKind::kTty:
      break;
  }
  return LineCharset::kCp437;
}

// A pooled stdio or fd line gets the limit although those kinds have none by themselves. Kind none
// stays at 0 even in a pool, having no caller to time out.
double DefaultIdleMinutes(LineKind kind, bool pooled) {
  const bool answeredHere = kind == LineKind::kListen || kind == LineKind::kConnect || pooled;
  return answeredHere && kind != LineKind::kNone ? kDefaultIdleMinutes : 0;
}

LineCharset OpenedCharset(const LineSpec& spec, LineStream input) {
  // Only a stdio line waits for its descriptors to say; the others were settled when parsed.
  if (spec.kind != LineKind::kStdio || spec.charsetGiven) return spec.charset;
  return DefaultCharset(spec.kind, input);
}

// For "listen::2323,raw" the first part gives kind kListen, an empty host and port 2323; telnet
// then defaults to on, and the option raw turns it off.
LineSpec ParseLineSpec(const std::string& text) {
  std::vector<std::string_view> parts = SplitOnComma(text);
  LineSpec spec;
  spec.text = text;
  ParseLineKind(text, parts[0], spec);
  spec.telnet = spec.kind == LineKind::kListen || spec.kind == LineKind::kConnect ||
                spec.kind == LineKind::kDoor32;
  // The stream is not known yet, so a stdio line's value here is provisional; charsetGiven, set at
  // the end, tells OpenedCharset whether it may be replaced.
  spec.charset = DefaultCharset(spec.kind, LineStream::kUnknown);
  spec.delAsBackspace = kDefaultDelAsBackspace;
  spec.idleMinutes = DefaultIdleMinutes(spec.kind, false);

  OptionsGiven given;
  for (size_t i = 1; i < parts.size(); ++i) {
    // Checked inside the loop so that plain "none" passes, while "none," already fails on its
    // empty second part.
    if (spec.kind == LineKind::kNone) Bad(text, "none takes no options");
    ParseLineOption(text, parts[i], given, spec);
  }
  // Recorded even when the option repeats the default, so that later rules can tell an explicit
  // choice from an inherited one.
  spec.charsetGiven = given.charset;
  spec.idleGiven = given.idle;
  return spec;
}

std::string DescribeLine(const LineSpec& spec) {
  std::ostringstream how;
  // Websocket is tested before telnet, so a spec with both set is described as websocket.
  how << (spec.websocket ? " websocket "
          : spec.telnet  ? " telnet "
                         : " raw ")
      << spec.baud << " bps";
  // How long a silent caller stays on the line: the sysop reads it here when a hang-up surprises.
  if (spec.idleMinutes > 0) how << " idle " << spec.idleMinutes << " min";
  const std::string settings = how.str();
  switch (spec.kind) {
    case LineKind::kNone:
      return "none";
    case LineKind::kStdio:
      return "stdio" + settings;
    case LineKind::kFd:
      return "fd " + std::to_string(spec.fd) + settings;
    case LineKind::kListen:
      return "listen " + (spec.host.empty() ? std::string("*") : spec.host) + ":" +
             std::to_string(spec.port) + settings;
    case LineKind::kConnect:
      return "connect " + spec.host + ":" + std::to_string(spec.port) + settings;
    case LineKind::kTty:
      return "tty " + spec.device + settings;
    case LineKind::kDoor32:
      return "door32 " + spec.dropFile + settings;
  }
  // Reached only when kind holds a value outside the enumerators.
  return "none";
}

}  // namespace brenvix
