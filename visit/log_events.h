#pragma once
// The lines a visit leaves in the sysop's event log, named once: the visit and the door write
// them, `brenvix stats` reads them back. Logs already written hold these very bytes, so a text
// here is changed only with a new format mark.
#include <string>
#include <string_view>

namespace brenvix::log_event {

// The door's first line of every visit: "visit start (log 1) in " and the node, then its lines.
inline constexpr int kFormat = 1;
inline constexpr std::string_view kVisitStart = "visit start (log ";  // then kFormat
inline constexpr std::string_view kVisitStartNode = ") in ";
// A visit's first line before the log had its format mark: read only, to refuse it.
inline constexpr std::string_view kUnmarkedVisitStart = "visit start in ";

// The door's line for each socket line's caller, after the visit's first: then "ADDRESS:PORT on
// COMn".
inline constexpr std::string_view kCallerAddress = "caller address: ";
// A node pool's caller told that all nodes are busy: "all nodes busy in " and the pool, or, when
// none of its nodes can be used, a line ending in kNoNodeUsable.
inline constexpr std::string_view kAllNodesBusy = "all nodes busy in ";
inline constexpr std::string_view kNoNodeUsable = "the caller was told all nodes are busy";

// The visit's own lines.
inline constexpr std::string_view kVisitStarted = "visit started in ";
inline constexpr std::string_view kCaller = "caller: ";
// Then the batch name, the speed text and the port text, each after a blank.
inline constexpr std::string_view kLaunch = "launch: call ";
inline constexpr std::string_view kLaunchFoundNothing = "launch found no program: ";
inline constexpr std::string_view kLaunchReturned = "launch returned: ";
inline constexpr std::string_view kCarrierLost = "carrier lost";
inline constexpr std::string_view kEndedOnError = "visit ended on an error: ";
// Then how it ended: one of the three below.
inline constexpr std::string_view kEnded = "visit ended: ";
inline constexpr std::string_view kEndedQuit = "the caller quit";
inline constexpr std::string_view kEndedTimeUp = "time used up";
inline constexpr std::string_view kEndedCarrierLost = "carrier lost, line hung up";

// An event's name followed by its text.
inline std::string Line(std::string_view name, std::string_view text = {}) {
  return std::string(name).append(text);
}

}  // namespace brenvix::log_event
