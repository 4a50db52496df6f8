/*
 * Turns the dir, copy and del commands into host file operations and the text printed for them. A
 * dir argument or a del pattern is split into a directory, resolved through ResolveDosName, and a
 * last part that is matched against the short form of each host entry, so several long names can
 * answer to one short name. Copy, and del without wildcards, resolve the whole name instead. A
 * RunError from resolving, reading or deleting is caught and becomes a line of the answer. No
 * state is kept between calls.
 */
#include "platform/dos_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_files.h"
#include "text/run_error.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCrLf = "\r\n";

std::string Capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

bool MatchesField(const std::string& pattern, const std::string& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') return true;
    if (i >= name.size()) {
      if (pattern[i] != '?') return false;
      continue;
    }
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return name.size() <= pattern.size();
}

std::string WithCommas(std::uintmax_t value) {
  std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits still to write are a multiple of three: 1234567 gets one at
    // i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. Testing i > 0 keeps 123456 from
    // starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string PadRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string PadLeft(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string StampOf(const fs::path& path) {
  std::error_code error;
  auto written = fs::last_write_time(path, error);
  LocalTime at;
  if (!error) {
    // The file clock may count from another epoch than the system clock, so the time is converted
    // first and then cast to the duration to_time_t accepts.
    auto system = std::chrono::file_clock::to_sys(written);
    at = HostLocalTimeAt(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system)));
  }
  // Hours 0 and 12 both show as 12, told apart by the letter: 0 gives 12 with a, 15 gives 3 with
  // p.
  int hour12 = at.hour % 12 == 0 ? 12 : at.hour % 12;
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", at.month, at.day, at.year % 100,
                hour12, at.minute, at.hour < 12 ? 'a' : 'p');
  return text;
}

// The short name is for matching and display; the path keeps the host spelling for the time stamp
// and for removal. A directory's size stays 0, so it adds nothing to the total in a listing.
struct Listed {
  ShortName name;
  fs::path path;
  bool directory = false;
  std::uintmax_t size = 0;
};

// The entries of `directory` whose short names match `pattern`, in name order.
std::vector<Listed> MatchingEntries(const fs::path& directory, const std::string& pattern) {
  ShortName wanted = ShortPatternOf(pattern);
  std::vector<Listed> found;
  std::error_code error;
  // With the error_code forms an unreadable directory does not throw: the loop ends and the
  // entries found so far are returned.
  for (fs::directory_iterator entries(directory, error), end; !error && entries != end;
       entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;  // no DOS name: hidden host files
    ShortName shown = ShortNameOf(name);
    if (!MatchesShortPattern(wanted, shown)) continue;
    Listed listed{shown, entry.path()};
    std::error_code statError;
    listed.directory = entry.is_directory(statError);
    if (!listed.directory) {
      listed.size = entry.file_size(statError);
      if (statError) listed.size = 0;
    }
    found.push_back(listed);
  }
  // The host lists entries in no fixed order. Sorting compares the host spelling byte by byte, so
  // capitals come before small letters even though both are shown as capitals.
  std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) {
    return a.path.filename().string() < b.path.filename().string();
  });
  return found;
}

// Splits "DIR\NAME" into the directory it lies in (resolved) and the last part.
bool SplitDirectoryPart(const fs::path& directory, const std::string& argument, fs::path& where,
                        std::string& last) {
  std::size_t cut = argument.find_last_of("\\/");
  if (cut == std::string::npos) {
    where = directory;
    last = argument;
    return true;
  }
  last = argument.substr(cut + 1);
  // When the only separator is the first byte, as in "\*.TXT", the text before it is empty, so the
  // separator itself is kept and recognised as the root below.
  std::string part = cut == 0 ? argument.substr(0, 1) : argument.substr(0, cut);
  if (part == "\\" || part == "/") {
    where = "/";
    return true;
  }
  try {
    where = ResolveDosName(directory, part);
  } catch (const RunError&) {
    return false;
  }
  std::error_code error;
  return fs::is_directory(where, error);
}

bool WriteBytes(const fs::path& path, const std::string& bytes, std::string& failure) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    failure = "File creation error";
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // errno is saved before fclose can change it. The close counts too, because buffered bytes may
  // reach the disk only then and a full disk may show up only there.
  int error = written ? 0 : errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written)
    failure = DosErrorText(error) == std::string(error_text::kDiskFull) ? "Insufficient disk space"
                                                                        : "File creation error";
  return written;
}

}  // namespace

ShortName ShortNameOf(const std::string& name) {
  std::size_t dot = name.find('.');
  ShortName shown;
  shown.base = Capitals(name.substr(0, std::min<std::size_t>(dot, 8)));
  if (dot != std::string::npos) {
    std::string extension = name.substr(dot + 1);
    // Later dots are dropped before the cut to three bytes: "a.tar.gz" gives "targz" and then TAR.
    extension.erase(std::remove(extension.begin(), extension.end(), '.'), extension.end());
    shown.extension = Capitals(extension.substr(0, 3));
  }
  return shown;
}

ShortName ShortPatternOf(const std::string& pattern) {
  ShortName shown = ShortNameOf(pattern);
  // "README" becomes README.* and ".TXT" becomes *.TXT, but "README." keeps an empty extension and
  // matches only names without one.
  if (pattern.find('.') == std::string::npos) shown.extension = "*";
  if (shown.base.empty()) shown.base = "*";
  return shown;
}

bool MatchesShortPattern(const ShortName& pattern, const ShortName& name) {
  return MatchesField(pattern.base, name.base) && MatchesField(pattern.extension, name.extension);
}

std::string DosDirectoryName(const fs::path& directory) {
  std::string name = "C:";
  for (const fs::path& part : directory.relative_path()) {
    std::string text = part.string();
    if (text.empty()) continue;
    name += "\\" + Capitals(text);
  }
  return name.size() == 2 ? "C:\\" : name;
}

std::string DirListing(const fs::path& directory, const std::string& argument) {
  fs::path where;
  std::string last;
  bool found = SplitDirectoryPart(directory, argument.empty() ? "*.*" : argument, where, last);
  // A plain name that is a directory lists its contents; any other name stays as the pattern. An
  // empty last part, from an argument ending in a separator, is listed as *.* further down.
  if (found && !HasWildcard(last) && !last.empty()) {
    std::optional<fs::path> named = FindEntryIgnoringCase(where, last);
    std::error_code error;
    if (named && fs::is_directory(*named, error)) {
      where = *named;
      last = "*.*";
    }
  }
  std::string text = std::string(" Volume in drive C is BRENVIX") + kCrLf +
                     " Volume Serial Number is 0224-1994" + kCrLf + " Directory of " +
                     DosDirectoryName(found ? where : directory) + kCrLf + kCrLf;
  std::vector<Listed> entries;
  if (found) entries = MatchingEntries(where, last.empty() ? "*.*" : last);
  // An unresolved directory also leaves the list empty, so it gets the same answer as a pattern
  // without matches.
  if (entries.empty()) return text + "File not found" + kCrLf;
  std::uintmax_t total = 0;
  for (const Listed& entry : entries) {
    std::string size =
        entry.directory ? PadRight("<DIR>", 10) : PadLeft(WithCommas(entry.size), 10);
    text += PadRight(entry.name.base, 8) + " " + PadRight(entry.name.extension, 3) + " " + size +
            " " + StampOf(entry.path) + kCrLf;
    total += entry.size;
  }
  std::error_code error;
  fs::space_info space = fs::space(where, error);
  std::uintmax_t free = error ? 0 : space.available;
  text += PadLeft(std::to_string(entries.size()), 9) + " file(s)" + PadLeft(WithCommas(total), 15) +
          " bytes" + kCrLf;
  text += PadLeft(WithCommas(free), 32) + " bytes free" + kCrLf;
  return text;
}

std::string CopyCommand(const fs::path& directory, const std::string& source,
                        const std::string& destination) {
  const std::string none = std::string("        0 file(s) copied") + kCrLf;
  fs::path from;
  std::string bytes;
  try {
    from = ResolveDosName(directory, source);
    bytes = ReadWholeFile(directory, source);
  } catch (const RunError&) {
    return std::string("File not found") + kCrLf + none;
  }
  fs::path to;
  std::string ownName = from.filename().string();
  try {
    to = destination.empty() ? directory : ResolveDosName(directory, destination);
  } catch (const RunError& error) {
    return std::string(error.what()) + kCrLf + none;
  }
  std::error_code error;
  if (fs::is_directory(to, error)) {
    // An existing entry that differs only in case is overwritten, so no second spelling of the
    // same DOS name appears beside it.
    std::optional<fs::path> existing = FindEntryIgnoringCase(to, ownName);
    to = existing ? *existing : to / ownName;
  }
  // This must come before the write, since opening the target empties it. The test compares the
  // files and not the spellings, so it also catches a link to the source. A missing target gives
  // false and the copy goes on.
  if (fs::equivalent(from, to, error)) {
    return std::string("File cannot be copied onto itself") + kCrLf + none;
  }
  std::string failure;
  if (!WriteBytes(to, bytes, failure)) return failure + kCrLf + none;
  return std::string("        1 file(s) copied") + kCrLf;
}

std::string DeleteCommand(const fs::path& directory, const std::string& name) {
  fs::path where;
  std::string last;
  // ResolveDosName refuses wildcards, so only plain names can go through DeleteDosFile. Success
  // answers with empty text.
  if (!HasWildcard(name)) {
    try {
      DeleteDosFile(directory, name);
      return "";
    } catch (const RunError& error) {
      bool refused = std::string(error.what()) == error_text::kAccessError;
      return std::string(refused ? "Access denied" : error.what()) + kCrLf;
    }
  }
  if (!SplitDirectoryPart(directory, name, where, last))
    return std::string("Path not found") + kCrLf;
  bool any = false;
  // The list is complete before the first removal, so deleting does not disturb a running
  // directory scan. Directories are passed over and do not count as found. The first refusal ends
  // the command, and files removed before it stay removed.
  for (const Listed& entry : MatchingEntries(where, last)) {
    if (entry.directory) continue;
    any = true;
    if (std::remove(entry.path.c_str()) != 0) return std::string("Access denied") + kCrLf;
  }
  return any ? "" : std::string("File not found") + kCrLf;
}

}  // namespace brenvix
