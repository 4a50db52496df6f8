#pragma once
// A visit written as a script: a table of steps, run in order against a VisitHarness. Each step is
// one thing the caller, the sysop or the world outside the visit does, or one thing the caller or
// the sysop sees, or what is left on disk. A failing step names itself and its place in the table.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "visit_harness.h"

namespace brenvix::testing::script {

// Keys typed on the local keyboard, queued at once.
struct LocalKeys {
  std::vector<std::string> keys;
};
// The visit starts.
struct Start {};
// The caller types `bytes` once an input routine waits for them (after what it did before).
struct CallerTypes {
  std::string bytes;
};
// The caller sends `bytes` at once: to the marquee, which never waits for a key (it flushes the
// line once, before its first cell; anything sent after a cell is kept).
struct CallerSends {
  std::string bytes;
};
// The caller's modem drops the carrier.
struct CallerHangsUp {};
// An input routine has found nothing to take and waits.
struct InputWaits {};
// Something outside the visit changes a file of the node, or moves the PC's date on.
struct NodeFileChanges {
  std::string name;
  std::string bytes;
};
struct DateBecomes {
  int year;
  int month;
  int day;
};
// The caller receives `text`, after what the steps before it saw the caller receive.
struct CallerReceives {
  std::string text;
};
// The caller's next bytes, right after what the script has read, are exactly `bytes` (waits for
// them, and reads them).
struct CallerNext {
  std::string bytes;
};
// What the caller received, as far as the script has read it (up to the end of the last
// CallerReceives, or all of it once the visit ended), starts with / ends with / holds / has
// exactly `bytes` at `offset`.
struct CallerStreamStarts {
  std::string bytes;
};
struct CallerStreamEnds {
  std::string bytes;
};
struct CallerStreamHas {
  std::string bytes;
};
// Nothing the caller received so far holds `bytes`.
struct CallerStreamLacks {
  std::string bytes;
};
struct CallerStreamAt {
  std::size_t offset;
  std::string bytes;
};
// What the caller received, as far as the script has read it, is exactly `bytes`; holds `bytes`
// this many times.
struct CallerStreamIs {
  std::string bytes;
};
struct CallerStreamCount {
  std::string bytes;
  std::size_t times;
};
// A local row (1-25) shows `text`: anywhere on it, or from `column` (1-80) on. Waits for it.
struct LocalRowShows {
  int row;
  std::string text;
  std::optional<int> column = std::nullopt;
};
// A local row does not show `text` now.
struct LocalRowLacks {
  int row;
  std::string text;
};
// Some local row shows `text` (waits for it).
struct LocalScreenShows {
  std::string text;
};
// One local cell (row 1-25, column 1-80): its character, colour and blink, where given.
struct LocalCell {
  int row;
  int column;
  std::optional<char> ch = std::nullopt;
  std::optional<int> foreground = std::nullopt;
  std::optional<bool> blink = std::nullopt;
};
// The visit ends by itself with this status.
struct VisitEnds {
  int status = 0;
};
// A file of the node is there or gone; holds exactly these bytes.
struct FileThere {
  std::string name;
};
struct FileGone {
  std::string name;
};
struct FileHolds {
  std::string name;
  std::string bytes;
};
// DTR as the UART drives it; the caller's end never saw DTR change.
struct LineDtr {
  bool on;
};
struct DtrNeverChanged {};
// The driver's port: its state, and where given its base address and its carrier watch.
struct Port {
  PortState state;
  std::optional<uint16_t> base = std::nullopt;
  std::optional<int16_t> carrierWatch = std::nullopt;
};
// The programs launched so far, in order: each one's file name and arguments.
struct Launch {
  std::string program;
  std::vector<std::string> arguments;
};
struct Launches {
  std::vector<Launch> launches;
};
// The PC's date, "mm-dd-yyyy".
struct ClockDate {
  std::string text;
};
// Anything else, named for the failure message.
struct Check {
  std::string what;
  std::function<void(VisitHarness&)> check;
};

using Step =
    std::variant<LocalKeys, Start, CallerTypes, CallerSends, CallerHangsUp, InputWaits,
                 NodeFileChanges, DateBecomes, CallerReceives, CallerNext, CallerStreamStarts,
                 CallerStreamEnds, CallerStreamHas, CallerStreamLacks, CallerStreamAt,
                 CallerStreamIs, CallerStreamCount, LocalRowShows, LocalRowLacks, LocalScreenShows,
                 LocalCell, VisitEnds, FileThere, FileGone, FileHolds, LineDtr, DtrNeverChanged,
                 Port, Launches, ClockDate, Check>;
using Script = std::vector<Step>;

// FileThere or FileGone, as `there` says.
inline Step FileThereOrGone(bool there, const std::string& name) {
  if (there) return FileThere{name};
  return FileGone{name};
}

inline Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs the steps in order; stops at the first step that cannot go on (a wait that ran out, the
// visit not ending).
void Run(VisitHarness& h, const Script& steps);

}  // namespace brenvix::testing::script
