/*
 * Examines a node directory without running a visit and prints what would go wrong in one.
 * CheckNode drives the steps in order, and they share one Report that prints and counts the
 * findings. The main configuration leads to the drop file, and the menu sizes decide which
 * category screens and batch files are looked up. A step that cannot read its input reports that
 * itself and returns nothing, so that only the steps depending on it are skipped. Errors make the
 * result 1, while warnings alone leave it 0.
 */
#include "sysop/node_check.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/drop_layout.h"
#include "node/demo_node.h"
#include "platform/command_interpreter.h"
#include "platform/dos_files.h"
#include "sysop/dos_door_check.h"
#include "text/fileitems.h"
#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestBanner = 60;
constexpr std::size_t kLongestStatusLine = 78;
constexpr std::size_t kDateLength = 10;  // "mm-dd-yyyy"
// Minutes, with the limit itself included: a caller granted exactly 5 already draws the warning.
constexpr double kLowTimeLimit = 5;

// Holds a reference to the caller's stream, so it must not outlive that stream. Text written
// straight to `out`, such as the drop file's format line, is not counted as a problem.
struct Report {
  std::ostream& out;
  int errors = 0;
  int warnings = 0;

  void Error(const std::string& text) {
    out << "error: " << text << "\n";
    ++errors;
  }
  void Warning(const std::string& text) {
    out << "warning: " << text << "\n";
    ++warnings;
  }
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Builds a phrase for a message and is no suffix test: given File not found, it returns: a visit
// ends with "File not found".
std::string EndsWith(const std::string& errorText) {
  return "a visit ends with " + Quoted(errorText);
}

// A number's digits as the program writes them into names: without the sign character.
std::string Digits(int n) { return TextMid(NumberToText(static_cast<float>(n)), 2, 32767); }

// Reports the failure itself, as an error, so a caller that gets nothing back returns without
// adding a message of its own.
std::optional<TextFileBuffer> OpenNodeFile(Report& report, const fs::path& dir,
                                           const std::string& name) {
  try {
    return TextFileBuffer{ReadWholeFile(dir, name), 0};
  } catch (const RunError& e) {
    report.Error(name + ": " + EndsWith(e.what()));
    return std::nullopt;
  }
}

struct MainConfig {
  Text dropDir, dropName, bannerText;
};

// All five items must be readable although only the first three are kept. A banner that is too
// long is an error but still returns the configuration, so the drop file gets checked in the same
// run.
std::optional<MainConfig> CheckMainConfig(Report& report, const fs::path& dir) {
  std::optional<TextFileBuffer> file = OpenNodeFile(report, dir, "brenvix.cfg");
  if (!file) return std::nullopt;
  std::vector<Text> items;
  try {
    while (items.size() < 5) items.push_back(ReadItem(*file));
  } catch (const RunError& e) {
    // The vector's size is the number of items read before the failure: a file that runs out after
    // three is reported as 3 of its 5 items.
    report.Error("brenvix.cfg: " + std::to_string(items.size()) + " of its 5 items (" +
                 EndsWith(e.what()) + ")");
    return std::nullopt;  // the visit ends here, before anything uses the items
  }
  if (items[2].size() > kLongestBanner) {
    report.Error("brenvix.cfg: BannerText is " + std::to_string(items[2].size()) +
                 " characters, over " + std::to_string(kLongestBanner) +
                 ": its banner cannot be centred and " +
                 EndsWith(error_text::kIllegalFunctionCall) + " on the title screen");
  }
  return MainConfig{items[0], items[1], items[2]};
}

// The counts stay floats and bound integer loops from 1. A MenuCount of 2.5 lies within the limits
// and is kept, and the loops then run for categories 1 and 2.
struct MenuSizes {
  float menuCount = 0;
  float programCount = 0;
};

// Nothing when the file would end a visit before any menu is shown.
std::optional<MenuSizes> CheckMenuSizes(Report& report, const fs::path& dir) {
  MenuSizes sizes;
  std::optional<TextFileBuffer> file = OpenNodeFile(report, dir, "bbsnum.cfg");
  if (!file) return std::nullopt;
  std::vector<float> numbers;
  try {
    while (numbers.size() < 2) numbers.push_back(ReadNumber(*file));
  } catch (const RunError& e) {
    report.Error("bbsnum.cfg: " + std::to_string(numbers.size()) + " of its 2 numbers (" +
                 EndsWith(e.what()) + ")");
    return std::nullopt;
  }
  // Both limits are inclusive. A MenuCount of 9 draws a warning and returns 3, so the later steps
  // check the menus a visit would really show. The message puts no blank before the numbers from
  // NumberToText, because their sign position already separates them.
  auto validate = [&](float value, const char* name, float low, float high, float replacement) {
    if (value >= low && value <= high) return value;
    report.Warning("bbsnum.cfg: " + std::string(name) + NumberToText(value) + " is outside " +
                   Digits(static_cast<int>(low)) + " to " + Digits(static_cast<int>(high)) +
                   ": a visit uses" + NumberToText(replacement));
    return replacement;
  };
  // If both numbers are out of range, the replacements 3 and 6 still lead to three category
  // screens and 18 batch names being checked.
  sizes.menuCount = validate(numbers[0], "MenuCount", 1, 4, 3);
  sizes.programCount = validate(numbers[1], "ProgramCount", 1, 8, 6);
  return sizes;
}

// Reads the whole drop file by lines, as the import would; nothing when it would fail.
// A DOS path as the sysop finds it on this system: with slashes.
std::string LinuxPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The drop file's path as it is spelled on disk (the configured name matches in any case).
std::string AsSpelled(const fs::path& dir, const std::string& source) {
  // Only the last component is replaced, and the directory part stays as configured: with door.sys
  // on disk, `..\DOOR.SYS` becomes `..\door.sys`. When the name cannot be resolved the configured
  // text comes back, so the later message about the file can still name it.
  try {
    const std::string found = ResolveDosName(dir, source).filename().string();
    const size_t slash = source.find_last_of('\\');
    return slash == std::string::npos ? found : source.substr(0, slash + 1) + found;
  } catch (const RunError&) {
    return source;
  }
}

// The drop file read by lines, as the import would, or why a visit could not.
struct DropRead {
  // Either `lines` is set or `problem` is non-empty, not both. `lfOnly` is true only together with
  // a problem.
  std::optional<std::vector<Text>> lines;
  std::string problem;
  bool lfOnly = false;  // its lines end with LF alone: no format reads it
};

// Stops at `needed` lines, so anything after them in the file is neither read nor judged. On
// success the result holds exactly that many lines, which is what lets CheckCaller index them
// without checking.
DropRead ReadDropLines(const fs::path& dir, const std::string& source, std::size_t needed) {
  DropRead read;
  std::string bytes;
  try {
    bytes = ReadWholeFile(dir, source);
  } catch (const RunError& e) {
    read.problem = EndsWith(e.what()) + " unless an old copy lies in the node";
    return read;
  }
  TextFileBuffer file{bytes, 0};
  std::vector<Text> lines;
  while (lines.size() < needed && !AtEnd(file)) lines.push_back(ReadLine(file));
  if (lines.size() >= needed) {
    read.lines = std::move(lines);
    return read;
  }
  read.problem =
      std::to_string(lines.size()) + " of the " + std::to_string(needed) + " lines a visit reads";
  // Reached only when lines are short. The file must hold at least one LF and no CR at all; one
  // without any line end keeps the plain count of lines instead.
  if (bytes.find('\n') != std::string::npos && bytes.find('\r') == std::string::npos) {
    read.problem = "its lines end with LF alone, so a visit reads them as one line";
    read.lfOnly = true;
  }
  read.problem += " (" + EndsWith(error_text::kInputPastEnd) + ")";
  return read;
}

// A BBS that runs a door on stdio or a socket often writes port 0, meaning "no serial port".
void CheckPortLine(Report& report, const std::string& source, const Text& portLine) {
  Text upper = UpperCase(portLine);
  // rfind with position 0 is a prefix test, so whatever follows the device name does not matter,
  // and the upper-casing lets com0:stdio match as well.
  if (upper.rfind("COM0:STDIO", 0) == 0 || upper.rfind("COM0:SOCKET", 0) == 0) {
    report.Warning("drop file " + source + ": line 1 " + Quoted(portLine) +
                   " names port 0: a visit would treat that caller as local and watch no "
                   "carrier; run brenvix with --drop-port 1 (the COM port its line is on)");
  }
}

void CheckCommType(Report& report, const std::string& source, const Text& commTypeLine) {
  switch (ReadDoor32CommType(commTypeLine)) {
    case Door32CommType::kLocal:
      report.Warning("drop file " + source + ": comm type 0 on line 1 is a local caller: a " +
                     "visit sends the line nothing; if the BBS runs this door on stdio or a " +
                     "socket, run brenvix with --drop-port 1 (the COM port its line is on)");
      break;
    case Door32CommType::kUnknown:
      report.Error("drop file " + source + ": comm type " + Quoted(commTypeLine) +
                   " on line 1 is none of 0, 1 and 2: a visit opens no port and the caller " +
                   "sees nothing (a door32: line refuses the file)");
      break;
    case Door32CommType::kSerial:
    case Door32CommType::kTelnet:
      break;
  }
}

// Text that cannot be converted is an error, while a number that names no port is only a warning.
// Port 0 passes here because CheckLocalCaller deals with it.
void CheckPortText(Report& report, const std::string& source, const Text& portText) {
  double port = 0;
  try {
    port = TextToNumber(portText);
  } catch (const RunError& e) {
    report.Error("drop file " + source + ": port text " + Quoted(portText) + ": " +
                 EndsWith(e.what()));
    return;
  }
  // Each port is compared by itself because the value is a double: 2.5 is refused here, though a
  // range test from 0 to 4 would accept it.
  if (port != 0 && port != 1 && port != 2 && port != 3 && port != 4) {
    report.Warning("drop file " + source + ": port text " + Quoted(portText) +
                   " is no port 1 to 4: a visit opens no port and the caller sees nothing");
  }
}

// A local caller's visit runs on the sysop's console alone: its keys come from there.
void CheckLocalCaller(Report& report, const std::string& source, const Text& portText) {
  double port = 0;
  try {
    port = TextToNumber(portText);
  } catch (const RunError&) {
    // CheckPortText runs first on the same text and has reported this failure, so a second message
    // would count one fault twice.
    return;  // said already
  }
  if (port != 0) return;
  report.Warning("drop file " + source + ": the caller is local (port " + Quoted(portText) +
                 "): a visit sends the line nothing and reads keys from the sysop's console " +
                 "alone, and with --console none there is none; run brenvix on the sysop's " +
                 "terminal, or with --drop-port N for a caller on a line");
}

// `lines` must hold at least the layout's line count, since the layout's line numbers start at 1
// and are used as indexes after subtracting 1. A nonzero `dropPort` replaces the file's port, so
// the port checks are skipped, except for an unknown comm type.
void CheckCaller(Report& report, const std::string& source, const DropLayout& layout,
                 const std::vector<Text>& lines, int dropPort, bool localKeyboard) {
  const Text& portLine = lines[layout.portLine - 1];
  if (dropPort == 0 && layout.portRule == PortRule::kFourthCharacter) {
    CheckPortLine(report, source, portLine);
  }
  if (layout.portRule == PortRule::kDoor32CommType) {
    // An unknown comm type is reported even when `dropPort` is given; the local type matters only
    // when no port was forced.
    if (ReadDoor32CommType(portLine) == Door32CommType::kUnknown || dropPort == 0) {
      CheckCommType(report, source, portLine);
    }
  }
  const Text& minutesLine = lines[layout.minutesLine - 1];
  // Shared by the two places where the minutes can fail, the field conversion and the number
  // conversion below, so both give the same message with the line as the file has it.
  auto badMinutes = [&](const RunError& e) {
    report.Error("drop file " + source + ": minutes line " + Quoted(minutesLine) + ": " +
                 EndsWith(e.what()));
  };
  DropFields fields;
  try {
    fields = ReadDropFields(layout, lines);  // seconds become minutes here
  } catch (const RunError& e) {
    badMinutes(e);
    return;
  }
  if (dropPort == 0) CheckPortText(report, source, fields.PortText);
  if (dropPort == 0 && !localKeyboard) CheckLocalCaller(report, source, fields.PortText);
  float granted = 0;
  try {
    granted = static_cast<float>(TextToNumber(fields.MinutesLeft));
  } catch (const RunError& e) {
    badMinutes(e);
    return;
  }
  if (granted <= kLowTimeLimit) {
    report.Warning("drop file " + source + ": minutes line " + Quoted(minutesLine) +
                   " grants 5 or fewer: a visit goes straight to the low-time warning");
  }
  // The fixed part is the date and three gaps of 4, 22 in all. A name of 20, a detail of 30 and 60
  // minutes (3 characters with the sign position) give 75, which fits; a name of 24 gives 79 and
  // is an error.
  std::size_t status = kDateLength + 4 + fields.CallerName.size() + 4 + fields.CallerDetail.size() +
                       4 + NumberToText(granted).size();
  if (status > kLongestStatusLine) {
    std::string lineNumbers = "line " + std::to_string(layout.nameLine);
    // A second name line of 0 means the name stands on one line, and a detail line of 0 means
    // there is no location line to suggest cutting.
    if (layout.nameLine2 != 0) lineNumbers += " and " + std::to_string(layout.nameLine2);
    std::string cut = "cut the caller's name (" + lineNumbers + ")";
    if (layout.detailLine != 0) {
      cut += " or location (line " + std::to_string(layout.detailLine) + ")";
    }
    report.Error("drop file " + source + ": the status line would be " + std::to_string(status) +
                 " characters, over " + std::to_string(kLongestStatusLine) + " (" +
                 EndsWith(error_text::kIllegalFunctionCall) + " at the main menu); " + cut);
  }
}

std::string KnownDropNames() {
  std::string names;
  for (const DropLayout& layout : DropLayouts()) {
    if (!names.empty()) names += ", ";
    // The table's `#` stands for a digit in the file name, so the sysop is shown N in its place.
    names += Text(layout.name) == "dorinfo#.def" ? "dorinfoN.def" : layout.name;
  }
  return names;
}

void CheckDropFile(Report& report, const fs::path& dir, const MainConfig& config, int dropPort,
                   bool localKeyboard) {
  // The layout comes first because its line count tells ReadDropLines how much to read; without a
  // known layout nothing further about the file can be judged.
  const DropLayout* layout = FindDropLayout(config.dropName);
  if (!layout) {
    report.Error("brenvix.cfg: DropName " + Quoted(config.dropName) + " is none of " +
                 KnownDropNames() + ": a visit ends at once, as if the caller had quit");
    return;
  }
  const std::string source = config.dropDir + "\\" + config.dropName;
  // The copy runs as a command line ("copy " and the source), where a blank ends the name.
  if (source.find_first_of(" \t") != std::string::npos) {
    report.Error("brenvix.cfg: the drop file's path " + Quoted(LinuxPath(source)) +
                 " holds a blank: the copy command reads only up to it, and a visit ends with "
                 "\"File not found\"");
    return;
  }
  const std::string shown = LinuxPath(AsSpelled(dir, source));
  // Reads by the configured path, whereas `shown`, with its disk spelling and slashes, serves the
  // messages only.
  const DropRead read = ReadDropLines(dir, source, layout->lineCount);
  if (read.lfOnly) {
    report.out << "format: drop file " << shown << " named as " << layout->title
               << ", but no visit can read it\n";
  } else {
    report.out << "format: drop file " << shown << " read as " << layout->title << ", "
               << layout->lineCount << " lines"
               << (dropPort != 0 ? ", its port taken as COM" + Digits(dropPort) : std::string())
               << "\n";
  }
  if (!read.problem.empty()) report.Error("drop file " + shown + ": " + read.problem);
  if (read.lines) CheckCaller(report, shown, *layout, *read.lines, dropPort, localKeyboard);
}

void CheckScreen(Report& report, const fs::path& dir, const std::string& name) {
  std::optional<TextFileBuffer> file = OpenNodeFile(report, dir, name);
  if (!file) return;
  // The joined text is discarded afterwards. It is built only so that AppendText raises its error
  // once the length passes the limit.
  Text joined;
  try {
    while (!AtEnd(*file)) AppendText(joined, ReadLine(*file));
  } catch (const RunError& e) {
    report.Error(name + ": its lines joined are over " + std::to_string(kMaxTextLength) +
                 " bytes (" + EndsWith(e.what()) + ")");
  }
}

// A door's PATH ends with brenvix's own directory, so a batch file's `brenvix` (a DOS door's
// `brenvix dosdoor`) runs from there even where the PATH does not name it.
bool InOwnDirectory(const std::string& word) {
  const fs::path own = OwnDirectory();
  // With an error code passed in, a missing or unreadable path makes the test false instead of
  // throwing and ending the whole check.
  std::error_code error;
  return !own.empty() && word.find('/') == std::string::npos &&
         fs::is_regular_file(own / word, error) && access((own / word).c_str(), X_OK) == 0;
}

// A batch line's words, as blanks and tabs part them.
std::vector<std::string> Words(const std::string& line) {
  // Quotes get no special treatment, and runs of blanks give no empty words. When no blank
  // follows, `end` is npos: substr then takes the rest of the line and the loop ends.
  std::vector<std::string> words;
  std::size_t start = line.find_first_not_of(" \t");
  while (start != std::string::npos) {
    std::size_t end = line.find_first_of(" \t", start);
    words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
  }
  return words;
}

// What each line that runs a DOS door (brenvix dosdoor, or dosbox itself) would meet.
void CheckDosDoorLines(Report& report, const fs::path& dir, const std::string& name,
                       const std::string& bytes) {
  TextFileBuffer file;
  file.bytes = bytes;
  // The number is raised in the loop header, so blank lines skipped by `continue` still count and
  // the reported number matches the file.
  for (int number = 1; !AtEnd(file); ++number) {
    const Text line = ReadLine(file);
    // Leading `@` signs are dropped along with the blanks, so that `@brenvix dosdoor` still has
    // brenvix as its first word.
    const std::size_t start = line.find_first_not_of(" \t@");
    if (start == std::string::npos) continue;
    for (const std::string& problem : CheckDosDoorLine(dir, Words(line.substr(start)))) {
      report.Warning(name + " line " + std::to_string(number) + ": " + problem);
    }
  }
}

void CheckBatchPrograms(Report& report, const fs::path& dir, const fs::path& batch) {
  const std::string name = batch.filename().string();
  std::string bytes;
  try {
    bytes = ReadWholeFile(dir, name);
  } catch (const RunError& e) {
    report.Warning(name + ": " + e.what());
    return;
  }
  // The position in this list serves as the line number, so it relies on LookUpBatchFile giving
  // one entry for each line of the file.
  const std::vector<CommandTarget> lines = LookUpBatchFile(dir, bytes);
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].kind != CommandTarget::Kind::kMissing) continue;
    if (InOwnDirectory(lines[at].word)) continue;
    report.Warning(name + " line " + std::to_string(at + 1) + ": no program " +
                   Quoted(lines[at].word) + " in the node or on the PATH to run");
  }
  CheckDosDoorLines(report, dir, name, bytes);
}

void CheckBatchFiles(Report& report, const fs::path& dir, const MenuSizes& sizes) {
  for (int category = 1; category <= sizes.menuCount; ++category) {
    for (int entry = 1; entry <= sizes.programCount; ++entry) {
      // Category 2, entry 3 gives 2exe3. Three outcomes follow: a batch file is examined line by
      // line, a missing name draws a warning, and a program of that name is accepted as it is.
      std::string name = Digits(category) + "exe" + Digits(entry);
      const CommandTarget called = LookUpCall(dir, name);
      if (called.kind == CommandTarget::Kind::kBatch) CheckBatchPrograms(report, dir, called.path);
      if (called.kind != CommandTarget::Kind::kMissing) continue;
      report.Warning("no " + name + ".bat (nor a program " + name + ") for category " +
                     Digits(category) + ", entry " + Digits(entry) +
                     ": the caller would get \"Please hold.\" and the menus again");
    }
  }
}

}  // namespace

int CheckNode(const fs::path& dir, std::ostream& out, int dropPort, bool localKeyboard) {
  Report report{out};
  std::error_code error;
  if (!fs::is_directory(dir, error)) {
    report.Error(dir.string() + " is no directory");
  } else {
    std::optional<MainConfig> config = CheckMainConfig(report, dir);
    std::optional<MenuSizes> sizes = CheckMenuSizes(report, dir);
    if (config) CheckDropFile(report, dir, *config, dropPort, localKeyboard);
    // Depends on neither configuration file, so it is checked even when both of them failed.
    CheckScreen(report, dir, "screen1.ans");
    if (sizes) {
      for (int category = 1; category <= sizes->menuCount; ++category) {
        CheckScreen(report, dir, "scr" + Digits(category) + ".ans");
      }
      CheckBatchFiles(report, dir, *sizes);
    }
  }
  // Warnings count in the printed total but not in the result: two warnings and no error print 2
  // problem(s) and return 0.
  int problems = report.errors + report.warnings;
  if (problems == 0) {
    out << "node OK\n";
  } else {
    out << problems << " problem(s)\n";
  }
  return report.errors > 0 ? 1 : 0;
}

}  // namespace brenvix
