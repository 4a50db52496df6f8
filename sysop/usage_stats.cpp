#include "sysop/usage_stats.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "pc/cp437.h"
#include "sysop/preview_runner.h"
#include "text/run_error.h"
#include "visit/log_events.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

using log_event::kAllNodesBusy;
using log_event::kCaller;
using log_event::kCallerAddress;
using log_event::kEnded;
using log_event::kEndedOnError;
using log_event::kLaunch;
using log_event::kLaunchFoundNothing;
using log_event::kLaunchReturned;
using log_event::kNoNodeUsable;
using log_event::kVisitStart;

constexpr const char* kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

bool IsDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

int Number(std::string_view text) { return std::atoi(std::string(text).c_str()); }

struct Stamp {
  std::string day;  // YYYY-MM-DD
  int hour = 0;
  int weekday = 0;  // Monday 0
  long long seconds = 0;
};

// "YYYY-MM-DD HH:MM:SS "; nullopt for anything else.
std::optional<Stamp> ReadStamp(std::string_view line) {
  if (line.size() < 20 || !IsDate(line.substr(0, 10)) || line[10] != ' ' || line[13] != ':' ||
      line[16] != ':' || line[19] != ' ') {
    return std::nullopt;
  }
  for (size_t i : {11, 12, 14, 15, 17, 18}) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year(Number(line.substr(0, 4))),
                            month(static_cast<unsigned>(Number(line.substr(5, 2)))),
                            day(static_cast<unsigned>(Number(line.substr(8, 2))))};
  const int h = Number(line.substr(11, 2)), m = Number(line.substr(14, 2)),
            s = Number(line.substr(17, 2));
  if (!date.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  Stamp stamp;
  stamp.day = std::string(line.substr(0, 10));
  stamp.hour = h;
  stamp.weekday = static_cast<int>(weekday(sys_days(date)).iso_encoding()) - 1;
  stamp.seconds = sys_days(date).time_since_epoch().count() * 86400LL + h * 3600 + m * 60 + s;
  return stamp;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

[[noreturn]] void Refuse(const std::string& file, int line, const std::string& why) {
  throw RunError(file + ":" + std::to_string(line) + ": " + why);
}

// A launch is counted when it is over: only then does the log say whether the choice named a
// program at all, and the return line gives the batch name whole (a choice may hold a blank).
struct PendingLaunch {
  std::string rest;  // what followed "launch: call ": the batch name, the speed and port texts
  long long started = 0;
  int line = 0;
};

std::string Ending(std::string_view how) {
  if (how == log_event::kEndedQuit) return "quit";
  if (how == log_event::kEndedTimeUp) return "time up";
  if (how.starts_with(log_event::kCarrierLost)) return "carrier lost";  // however the line went
  return std::string(how);
}

// One file's reading: the visit now open and the launch running in it.
struct Reader {
  UsageStats& stats;
  const std::string& file;
  const std::string& since;
  bool inVisit = false;
  bool counted = false;  // the open visit is from `since` on
  bool ended = false;
  std::optional<PendingLaunch> running;

  void Count(const std::string& batch, double seconds, int line) {
    const size_t exe = batch.find("exe");
    if (exe == std::string::npos || exe == 0 || exe + 3 >= batch.size()) {
      Refuse(file, line, "a launch without a batch name CATEGORYexeENTRY");
    }
    if (!counted) return;
    ProgramUse& use = stats.programs[batch];
    use.batch = batch;
    use.category = batch.substr(0, exe);
    use.entry = batch.substr(exe + 3);
    ++use.launches;
    use.seconds += seconds;
  }
  // Back from the program named `batch` (empty: the log did not say, as when it was killed).
  void EndLaunch(long long at, const std::string& batch = "") {
    if (!running) return;
    const PendingLaunch launch = *running;
    running.reset();
    const bool named =
        !batch.empty() && (launch.rest == batch || launch.rest.starts_with(batch + " "));
    Count(named ? batch : launch.rest.substr(0, launch.rest.find(' ')), double(at - launch.started),
          launch.line);
  }
  // A visit that stops without an ending line (the process was killed) still counts as a visit.
  void CloseVisit(long long at) {
    EndLaunch(at);
    if (inVisit && counted && !ended) ++stats.endings["no ending"];
    inVisit = counted = ended = false;
  }

  // "visit start (log N) in ...": a visit begins, in a format this brenvix must know.
  void StartVisit(const Stamp& stamp, std::string_view text, int line) {
    const size_t close = text.find(')');
    const std::string_view version = text.substr(kVisitStart.size(), close - kVisitStart.size());
    if (close == std::string_view::npos || version != std::to_string(log_event::kFormat)) {
      Refuse(file, line,
             "a log of a format this brenvix cannot read (log " + std::string(version) + ")");
    }
    CloseVisit(stamp.seconds);
    inVisit = true;
    counted = since.empty() || stamp.day >= since;
    if (!counted) return;
    ++stats.visits;
    ++stats.byHour[static_cast<size_t>(stamp.hour)];
    ++stats.byWeekday[static_cast<size_t>(stamp.weekday)];
    if (stats.firstDay.empty() || stamp.day < stats.firstDay) stats.firstDay = stamp.day;
    if (stamp.day > stats.lastDay) stats.lastDay = stamp.day;
  }

  // A pool's caller told that all nodes are busy, in a visit's midst or between visits.
  void TurnedAway(const Stamp& stamp) {
    if (!since.empty() && stamp.day < since) return;
    ++stats.turnedAway;
    ++stats.turnedAwayByHour[static_cast<size_t>(stamp.hour)];
  }

  // A line inside the open visit. Other events (lines, launches as the host sees them, notes)
  // add nothing to the figures.
  void VisitEvent(const Stamp& stamp, std::string_view text, int line) {
    if (text.starts_with(kCallerAddress)) {
      // "ADDRESS:PORT on COMn": one address is one caller, whatever port they came from.
      const std::string_view peer = text.substr(kCallerAddress.size());
      const std::string_view address = peer.substr(0, peer.substr(0, peer.find(' ')).rfind(':'));
      if (counted && !address.empty()) stats.addresses.insert(std::string(address));
    } else if (text.starts_with(kCaller)) {
      const std::string name = Upper(std::string(text.substr(kCaller.size())));
      if (name.empty()) Refuse(file, line, "a caller line without a name");
      if (counted) stats.callers.insert(name);
    } else if (text.starts_with(kLaunch)) {
      EndLaunch(stamp.seconds);
      running = PendingLaunch{std::string(text.substr(kLaunch.size())), stamp.seconds, line};
    } else if (text.starts_with(kLaunchFoundNothing)) {
      running.reset();  // nothing ran: no launch, no minutes
    } else if (text.starts_with(kLaunchReturned)) {
      EndLaunch(stamp.seconds, std::string(text.substr(kLaunchReturned.size())));
    } else if (text.starts_with(kEndedOnError) || text.starts_with(kEnded)) {
      EndLaunch(stamp.seconds);
      if (counted && !ended) {
        ++stats.endings[text.starts_with(kEndedOnError) ? std::string("error")
                                                        : Ending(text.substr(kEnded.size()))];
      }
      ended = true;
    }
  }
};

}  // namespace

void ReadEventLog(std::istream& in, const std::string& file, const std::string& since,
                  UsageStats& stats) {
  Reader r{stats, file, since, false, false, false, std::nullopt};
  std::string line;
  int number = 0;
  long long last = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    const std::optional<Stamp> stamp = ReadStamp(line);
    if (!stamp) Refuse(file, number, "not an event log line (no \"YYYY-MM-DD HH:MM:SS\" first)");
    last = stamp->seconds;
    const std::string_view text = std::string_view(line).substr(20);
    if (text.starts_with(kVisitStart)) {
      r.StartVisit(*stamp, text, number);
    } else if (text.starts_with(log_event::kUnmarkedVisitStart)) {
      Refuse(file, number,
             "a visit logged before the log had its format mark (log " +
                 std::to_string(log_event::kFormat) + ")");
    } else if (text.starts_with(kAllNodesBusy) || text.ends_with(kNoNodeUsable)) {
      r.TurnedAway(*stamp);
    } else if (r.inVisit) {  // other lines outside a visit count nothing
      r.VisitEvent(*stamp, text, number);
    }
  }
  r.CloseVisit(last);
}

namespace {

std::vector<const ProgramUse*> ByLaunches(const UsageStats& stats) {
  std::vector<const ProgramUse*> programs;
  for (const auto& [batch, use] : stats.programs) programs.push_back(&use);
  std::stable_sort(programs.begin(), programs.end(), [](const ProgramUse* a, const ProgramUse* b) {
    return a->launches != b->launches ? a->launches > b->launches : a->seconds > b->seconds;
  });
  return programs;
}

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// A count in at most `width` characters: as it is where it fits, else in thousands (k),
// millions (M) or billions (G), rounded down, so that no column runs into the next.
std::string Abbreviated(long long value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() <= width) return digits;
  for (const auto& [unit, suffix] :
       {std::pair{1000LL, 'k'}, {1000000LL, 'M'}, {1000000000LL, 'G'}}) {
    const long long whole = value / unit;
    if (whole < 10) {
      std::string tenths =
          std::to_string(whole) + "." + std::to_string(value % unit * 10 / unit) + suffix;
      if (tenths.size() <= width) return tenths;
    }
    std::string shown = std::to_string(whole) + suffix;
    if (shown.size() <= width) return shown;
  }
  return std::string(width, '*');
}

std::string Minutes(double seconds, size_t width) {
  const std::string text = Format("%.1f", seconds / 60.0);
  return text.size() <= width ? text : Abbreviated(std::llround(seconds / 60.0), width);
}

// Text from a log (a forged one may hold anything) cut to its column, "~" marking the cut.
std::string Clipped(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);
  return std::string(text.substr(0, width - 1)) + "~";
}

std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}
std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// A cell of the sysop's table: every byte drawn as the glyph the console shows for it, so that
// no byte of a log reaches the sysop's terminal as a control.
std::string TableCell(std::string_view text, size_t width) {
  return Cp437TextToUtf8(PadRight(Clipped(text, width), width));
}

// Text for the callers' bulletin: printable ASCII as it is, any other byte as the ASCII stand-in
// of its glyph, since a caller's terminal would take a control byte as a command.
std::string BulletinText(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += Cp437ToAscii(c);
  return out;
}

const std::vector<std::string> kEndingOrder = {"quit", "time up", "carrier lost", "error",
                                               "no ending"};

// The endings in a fixed order, the four everyone knows first, then whatever else the logs said.
std::vector<std::pair<std::string, int>> Endings(const UsageStats& stats) {
  std::vector<std::pair<std::string, int>> out;
  for (const std::string& name : kEndingOrder) {
    auto it = stats.endings.find(name);
    out.emplace_back(name, it == stats.endings.end() ? 0 : it->second);
  }
  for (const auto& [name, count] : stats.endings) {
    if (std::find(kEndingOrder.begin(), kEndingOrder.end(), name) == kEndingOrder.end()) {
      out.emplace_back(name, count);
    }
  }
  return out;
}

}  // namespace

namespace {

void PrintPrograms(const UsageStats& stats, std::ostream& out) {
  out << Format("%-10s %-8s %-5s %8s %8s\n", "program", "category", "entry", "launches", "minutes");
  for (const ProgramUse* use : ByLaunches(stats)) {
    out << TableCell(use->batch, 10) << ' ' << TableCell(use->category, 8) << ' '
        << TableCell(use->entry, 5) << ' ' << PadLeft(Abbreviated(use->launches, 8), 8) << ' '
        << PadLeft(Minutes(use->seconds, 8), 8) << '\n';
  }
}

// Twelve hours a row, six characters a column: counts of five characters keep a blank between.
void PrintHourRows(const std::array<int, 24>& byHour, std::ostream& out) {
  for (int first : {0, 12}) {
    for (int h = first; h < first + 12; ++h) out << PadLeft(std::to_string(h), 6);
    out << '\n';
    for (int h = first; h < first + 12; ++h) {
      out << PadLeft(Abbreviated(byHour[static_cast<size_t>(h)], 5), 6);
    }
    out << '\n';
  }
}

void PrintHours(const UsageStats& stats, std::ostream& out) {
  out << "\nvisits by hour\n";
  PrintHourRows(stats.byHour, out);
}

// The figure that sizes a pool: callers who found every node busy, by the hour they called.
void PrintTurnedAway(const UsageStats& stats, std::ostream& out) {
  out << "\ncallers turned away, all nodes busy: " << stats.turnedAway << "\n";
  PrintHourRows(stats.turnedAwayByHour, out);
}

void PrintWeekdays(const UsageStats& stats, std::ostream& out) {
  out << "\nvisits by weekday\n";
  for (int d = 0; d < 7; ++d) out << PadLeft(kWeekdays[d], 8);
  out << '\n';
  for (int d = 0; d < 7; ++d) {
    out << PadLeft(Abbreviated(stats.byWeekday[static_cast<size_t>(d)], 7), 8);
  }
  out << '\n';
}

}  // namespace

void PrintUsageTable(const UsageStats& stats, std::ostream& out) {
  out << "visits " << stats.visits << ", distinct callers " << stats.callers.size();
  // A pool's drop file may name the same caller for everyone: their addresses tell them apart.
  if (!stats.addresses.empty()) {
    out << " by the drop file's name, " << stats.addresses.size() << " by address";
  }
  if (!stats.firstDay.empty()) out << ", " << stats.firstDay << " to " << stats.lastDay;
  out << "\n\n";
  PrintPrograms(stats, out);
  PrintHours(stats, out);
  if (stats.turnedAway > 0) PrintTurnedAway(stats, out);
  PrintWeekdays(stats, out);
  out << "\nvisits ended\n";
  for (const auto& [name, count] : Endings(stats)) {
    out << TableCell(name, 13) << ' ' << PadLeft(Abbreviated(count, 5), 5) << '\n';
  }
}

namespace {

constexpr char kFull = '\xdb';   // CP437 full block
constexpr char kHalf = '\xdd';   // left half block
constexpr char kLower = '\xdc';  // lower half block

// A bar of `value` out of `most`, `width` cells at the most, in half cells.
std::string Bar(int value, int most, int width) {
  if (most <= 0 || value <= 0) return "";
  const long long halves = std::max(1LL, (value * 2LL * width + most - 1) / most);
  return std::string(static_cast<size_t>(halves / 2), kFull) +
         (halves % 2 ? std::string(1, kHalf) : "");
}

std::string At(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}
std::string Colour(int foreground, bool bright = false) {
  return std::string("\x1b[0;") + (bright ? "1;" : "") + std::to_string(30 + foreground) + "m";
}

}  // namespace

namespace {

// A menu screen keeps to rows 1-20: the banner and the prompt are drawn below.
// Rows 3-11: the top programs.
std::string TopPrograms(const UsageStats& stats) {
  std::string s =
      At(3, 2) + Colour(3, true) +
      Format("%-7s %-12s %-33s %8s %8s", "Program", "Category", "", "Launches", "Minutes");
  const std::vector<const ProgramUse*> top = ByLaunches(stats);
  const int most = top.empty() ? 0 : top.front()->launches;
  for (size_t i = 0; i < top.size() && i < 8; ++i) {
    const ProgramUse& use = *top[i];
    const int row = 4 + static_cast<int>(i);
    s += At(row, 2) + Colour(7) + BulletinText(PadRight(Clipped(use.batch, 7), 7)) + " " +
         BulletinText(Clipped("cat " + use.category + " #" + use.entry, 12));
    s += At(row, 23) + Colour(2, true) + Bar(use.launches, most, 16);
    s += At(row, 56) + Colour(7, true) + PadLeft(Abbreviated(use.launches, 8), 8) + " " +
         PadLeft(Minutes(use.seconds, 8), 8);
  }
  return s;
}

// Rows 12-17: visits by hour, a column of up to four cells for each hour.
std::string HourChart(const UsageStats& stats) {
  std::string s = At(12, 2) + Colour(3, true) + "Visits by hour of day";
  const int busiest = *std::max_element(stats.byHour.begin(), stats.byHour.end());
  for (int h = 0; h < 24; ++h) {
    const int value = stats.byHour[static_cast<size_t>(h)];
    const int halves =
        busiest == 0 || value == 0 ? 0 : std::max(1, (value * 8 + busiest - 1) / busiest);
    for (int cell = 0; cell < 4; ++cell) {
      const int filled = halves - cell * 2;  // halves of this cell, from the bottom
      if (filled <= 0) break;
      s +=
          At(16 - cell, 3 + h * 3) + Colour(5, true) + std::string(2, filled >= 2 ? kFull : kLower);
    }
  }
  s += At(17, 2) + Colour(7);
  for (int h = 0; h < 24; ++h) s += Format(" %02d", h);
  return s;
}

// Row 19: eleven cells a weekday, the count at its own place after a bar of two cells, three
// characters at most, so that it never runs into the next day's name.
std::string WeekdayRow(const UsageStats& stats) {
  std::string s;
  const int most = *std::max_element(stats.byWeekday.begin(), stats.byWeekday.end());
  for (int d = 0; d < 7; ++d) {
    const int column = 2 + d * 11;
    const int count = stats.byWeekday[static_cast<size_t>(d)];
    s += At(19, column) + Colour(7) + kWeekdays[d] + At(19, column + 4) + Colour(4, true) +
         Bar(count, most, 2) + At(19, column + 7) + Colour(7) + Abbreviated(count, 3);
  }
  return s;
}

// Row 20: how visits ended.
std::string EndedRow(const UsageStats& stats) {
  std::string ended = "Ended:";
  for (const auto& [name, count] : Endings(stats)) {
    if (count == 0 && name == "no ending") continue;
    ended += "  " + BulletinText(name) + " " + std::to_string(count);
  }
  return At(20, 2) + Colour(6) + Clipped(ended, 78);
}

}  // namespace

std::string UsageBulletin(const UsageStats& stats) {
  std::string s = "\x1b[0m\x1b[2J";
  // Row 1: the title bar, 79 cells so that no row ever wraps.
  const std::string title = "Most popular programs";
  s += At(1, 1) + "\x1b[0;1;37;44m" + std::string(79, ' ');
  s += At(1, static_cast<int>(40 - title.size() / 2)) + title;
  const int callers = static_cast<int>(stats.callers.size());
  std::string summary = Format("%d visit%s by %d caller%s", stats.visits,
                               stats.visits == 1 ? "" : "s", callers, callers == 1 ? "" : "s");
  if (!stats.firstDay.empty()) summary += ", " + stats.firstDay + " to " + stats.lastDay;
  s += At(2, static_cast<int>(40 - summary.size() / 2)) + Colour(6) + summary;
  return s + TopPrograms(stats) + HourChart(stats) + WeekdayRow(stats) + EndedRow(stats) +
         "\x1b[0m";
}

int DrawBulletin(const fs::path& ansFile, const fs::path& png) { return RunPreview(ansFile, png); }

namespace {

// One log file into the figures; false, having said why, when it cannot be read whole.
bool ReadLogFile(const fs::path& log, const std::string& since, UsageStats& stats,
                 std::ostream& err) {
  std::error_code error;
  if (fs::is_directory(log, error)) {
    err << "brenvix: stats: " << log.string() << " is a directory, not an event log\n";
    return false;
  }
  std::ifstream in(log, std::ios::binary);
  if (!in) {
    err << "brenvix: stats: cannot read " << log.string() << ": " << std::strerror(errno) << "\n";
    return false;
  }
  try {
    ReadEventLog(in, log.string(), since, stats);
  } catch (const RunError& e) {
    err << "brenvix: stats: " << e.what() << "\n";
    return false;
  }
  if (in.bad()) {
    err << "brenvix: stats: cannot read " << log.string() << " to its end\n";
    return false;
  }
  return true;
}

}  // namespace

int RunStats(const StatsOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.since.empty() && !IsDate(options.since)) {
    err << "brenvix: stats: --since " << options.since << ": not a date YYYY-MM-DD\n";
    return 2;
  }
  UsageStats stats;
  for (const fs::path& log : options.logs) {
    if (!ReadLogFile(log, options.since, stats, err)) return 1;
  }
  PrintUsageTable(stats, out);
  if (options.ansi.empty() && options.png.empty()) return 0;

  fs::path ans = options.ansi;
  fs::path scratch;
  if (ans.empty()) {
    std::string pattern = (fs::temp_directory_path() / "brenvix-bulletin-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      err << "brenvix: stats: cannot make a scratch file in " << fs::temp_directory_path().string()
          << "\n";
      return 1;
    }
    close(fd);
    ans = scratch = pattern;
  }
  {
    std::ofstream file(ans, std::ios::binary | std::ios::trunc);
    file << UsageBulletin(stats);
    if (!file) {
      err << "brenvix: stats: cannot write " << ans.string() << "\n";
      return 1;
    }
  }
  int status = options.png.empty() ? 0 : DrawBulletin(ans, options.png);
  if (!scratch.empty()) {
    std::error_code ignored;
    fs::remove(scratch, ignored);
  }
  return status == 0 ? 0 : 1;
}

}  // namespace brenvix
