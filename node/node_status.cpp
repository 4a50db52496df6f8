/*
 * Formats a visit's status for display and carries it between processes as text. Minutes are
 * stored with the time at which they were true, so a viewer can count down by itself through
 * MinutesLeftAt without a new message. EncodeNodeStatus and DecodeNodeStatus are a pair: a key
 * added to one needs its branch in the other.
 */
#include "node/node_status.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace brenvix {

namespace {

std::string OneLine(std::string text) {
  for (char& ch : text) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return text;
}

}  // namespace

std::string WholeMinutesText(double minutes) {
  // NaN must go first, because clamping does not remove it. Infinities and huge values are held to
  // the limit, since llround has no defined result outside its range. Halves round away from zero:
  // 2.5 gives 3.
  if (std::isnan(minutes)) return {};
  const double held =
      std::clamp(minutes, -static_cast<double>(kMinutesLimit), static_cast<double>(kMinutesLimit));
  return std::to_string(std::llround(held));
}

std::string MinutesColumnText(const std::string& minutes, size_t width) {
  if (minutes.size() <= width || width < 2) return minutes;
  const bool negative = minutes[0] == '-';
  // With width 6, "1234567" becomes "99999+" and "-1234567" becomes "-99999", both exactly six
  // characters.
  const std::string nines(width - 1, '9');
  return negative ? "-" + nines : nines + "+";
}

std::string MinutesLeftAt(const NodeStatus& status, int64_t now) {
  if (status.minutesLeft.empty()) return {};
  long long minutes = 0;
  try {
    // The text may come from another process, so a value that is no number or is out of range
    // counts as not known.
    minutes = std::stoll(status.minutesLeft);
  } catch (const std::exception&) {
    return {};
  }
  minutes = std::clamp(minutes, -kMinutesLimit, kMinutesLimit);
  // A clock far off cannot wrap the count round either.
  if (now > status.minutesAt)
    minutes -= std::min<int64_t>((now - status.minutesAt) / 60, kMinutesLimit);
  return std::to_string(minutes);
}

std::string StatusRowText(const NodeStatus& status, int64_t now) {
  // The length alone tells a help line from a short note: over 40 characters it takes the place of
  // the whole row.
  if (status.sysopNote.size() > 40) return " " + status.sysopNote;  // the help line, whole
  std::string row = " " + (status.caller.empty() ? std::string("(no caller yet)") : status.caller);
  if (!status.location.empty()) row += ", " + status.location;
  if (!status.screen.empty()) row += " | " + status.screen;
  const std::string minutes = MinutesLeftAt(status, now);
  if (!minutes.empty()) row += " | " + minutes + " min left";
  row += " | " + (status.sysopNote.empty() ? std::string("F1 sysop keys") : status.sysopNote);
  return row;
}

std::string EncodeNodeStatus(const NodeStatus& status) {
  // A line break inside a value would end its field early and make the decoder reject or misread
  // the rest, so text values go through OneLine.
  std::string out;
  out += "caller=" + OneLine(status.caller) + "\n";
  out += "location=" + OneLine(status.location) + "\n";
  out += "screen=" + OneLine(status.screen) + "\n";
  out += "minutes=" + OneLine(status.minutesLeft) + "\n";
  out += "at=" + std::to_string(status.minutesAt) + "\n";
  out += "since=" + std::to_string(status.connectedSince) + "\n";
  out += "note=" + OneLine(status.sysopNote) + "\n";
  out += "peer=" + OneLine(status.peer) + "\n";
  return out;
}

std::optional<NodeStatus> DecodeNodeStatus(const std::string& text) {
  NodeStatus status;
  std::istringstream in(text);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    // Splits at the first equals sign, so a value may contain more of them.
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    // Set before the key is looked at: unknown keys are skipped but still count, and absent ones
    // keep their defaults. Empty text is refused.
    any = true;
    if (key == "caller") {
      status.caller = value;
    } else if (key == "location") {
      status.location = value;
    } else if (key == "screen") {
      status.screen = value;
    } else if (key == "minutes") {
      status.minutesLeft = value;
    } else if (key == "since" || key == "at") {
      try {
        (key == "at" ? status.minutesAt : status.connectedSince) = std::stoll(value);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (key == "note") {
      status.sysopNote = value;
    } else if (key == "peer") {
      status.peer = value;
    }
  }
  if (!any) return std::nullopt;
  return status;
}

}  // namespace brenvix
