#pragma once
// `brenvix stats LOG...`: what callers did, read back from the event logs of one or many nodes,
// as a table for the sysop and as a bulletin screen for the callers.
#include <array>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace brenvix {

struct ProgramUse {
  std::string batch;     // "2exe1": category 2, entry 1
  std::string category;  // "2"
  std::string entry;     // "1"
  int launches = 0;
  double seconds = 0;
};

struct UsageStats {
  int visits = 0;
  std::set<std::string> callers;               // names as the drop file gives them, in capitals
  std::set<std::string> addresses;             // the socket lines' callers, without their port
  std::map<std::string, ProgramUse> programs;  // by batch name
  std::array<int, 24> byHour{};
  std::array<int, 7> byWeekday{};      // Monday first
  std::map<std::string, int> endings;  // "quit", "time up", "carrier lost", "error", ...
  std::string firstDay, lastDay;       // YYYY-MM-DD of the first and last visit counted
  int turnedAway = 0;                  // callers told that all nodes were busy
  std::array<int, 24> turnedAwayByHour{};
};

// Adds one log's visits from `since` (YYYY-MM-DD, empty: all) on. Throws RunError naming
// file:line for a line it cannot read.
void ReadEventLog(std::istream& in, const std::string& fileName, const std::string& since,
                  UsageStats& stats);

// The sysop's table.
void PrintUsageTable(const UsageStats& stats, std::ostream& out);
// The callers' bulletin: 80 columns, rows 1-20 as a menu screen leaves them, CP437 block
// characters, ANSI colours.
std::string UsageBulletin(const UsageStats& stats);
// Draws a bulletin file as a picture (the preview's renderer); 0 when the PNG is written.
int DrawBulletin(const std::filesystem::path& ansFile, const std::filesystem::path& png);

// The whole subcommand: 0 done, 1 a log could not be read or a file written, 2 a bad --since.
// stats LOG... [--since DATE] [--ansi FILE] [--png FILE]
struct StatsOptions {
  std::vector<std::filesystem::path> logs;
  std::string since;  // YYYY-MM-DD; empty: every visit
  std::filesystem::path ansi;
  std::filesystem::path png;
};

int RunStats(const StatsOptions& options, std::ostream& out, std::ostream& err);

}  // namespace brenvix
