#pragma once
// What a running door tells about its visit: who is on, the screen they are on, their minutes.
// Sent to every viewer of the node's console and read by `brenvix nodes`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace brenvix {

// The screen of a door whose listening line has no caller yet.
inline constexpr const char* kWaitingScreen = "waiting for a caller";

struct NodeStatus {
  std::string caller;       // the drop file's name line
  std::string location;     // the drop file's detail line
  std::string screen;       // "marquee", "title", "main menu", "category 2", "running 2exe3"
  std::string minutesLeft;  // whole minutes, "" before the drop file is read
  int64_t minutesAt =
      0;  // when minutesLeft was true (seconds since 1970); a minute later, one less
  int64_t connectedSince = 0;  // seconds since 1970 when the visit began
  std::string sysopNote;       // the last sysop action ("+5 minutes"), for the status row
  std::string peer;            // the caller's address and port on a socket line, else ""
  bool operator==(const NodeStatus&) const = default;
};

// Whole minutes as the status carries them: rounded, a grant however huge held to
// +-kMinutesLimit, "" for what is no number.
inline constexpr long long kMinutesLimit = 99999999;
std::string WholeMinutesText(double minutes);
// Minutes for a column `width` wide: "99999+" where they do not fit.
std::string MinutesColumnText(const std::string& minutes, size_t width);

// Minutes left at `now` (seconds since 1970), or "" when the door has not read them yet.
std::string MinutesLeftAt(const NodeStatus& status, int64_t now);
// The sysop's row under the PC's screen: who is on, where, the minutes, the last sysop action.
std::string StatusRowText(const NodeStatus& status, int64_t now);

// One "key=value" line per field; values lose their line breaks.
std::string EncodeNodeStatus(const NodeStatus& status);
std::optional<NodeStatus> DecodeNodeStatus(const std::string& text);

}  // namespace brenvix
