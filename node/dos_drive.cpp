/*
 * Answers two lookups for DOS doors: where DOSBox is on the host, and which host file a DOS
 * command means. Both split a string at a separator and try candidates in order, returning the
 * first that fits or nothing. They keep no state and look at the file system afresh on every call.
 */
#include "node/dos_drive.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/dos_files.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

// The regular file test comes first because access also grants X_OK for a directory that may be
// searched.
bool IsExecutable(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> FindDosBox() {
  const char* path = std::getenv("PATH");
  const std::string directories = path ? path : "";
  for (std::size_t start = 0; start <= directories.size();) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::string directory = directories.substr(start, end - start);
    // An empty PATH entry is skipped here, although a shell would take it as the current
    // directory.
    if (!directory.empty() && IsExecutable(fs::path(directory) / "dosbox")) {
      return fs::path(directory) / "dosbox";
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

bool HasExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place does not count, so ".foo" is treated as a name without an extension.
  return dot != std::string::npos && dot > 0;
}

}  // namespace

std::optional<fs::path> FindDosProgram(const fs::path& drive, const std::string& name) {
  std::string rest = name;
  if (rest.size() >= 2 && (rest[0] == 'c' || rest[0] == 'C') && rest[1] == ':') rest.erase(0, 2);
  fs::path at = drive;
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = std::min(rest.find('\\', start), rest.size());
    // Empty pieces are dropped, so leading and doubled backslashes do no harm: "C:\DOORS\GAME"
    // gives DOORS and GAME, and a bare "C:" gives nothing.
    if (end > start) parts.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  // Walks every part but the last, which names the program. Each step continues from the name as
  // the host spells it.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::optional<fs::path> next = FindEntryIgnoringCase(at, parts[i]);
    std::error_code error;
    if (!next || !fs::is_directory(*next, error)) return std::nullopt;
    at = *next;
  }
  std::vector<std::string> names;
  if (HasExtension(parts.back())) {
    // A name with an extension is tried only as given.
    names.push_back(parts.back());
  } else {
    for (const char* extension : {".COM", ".EXE", ".BAT"})
      names.push_back(parts.back() + extension);
  }
  for (const std::string& candidate : names) {
    std::optional<fs::path> found = FindEntryIgnoringCase(at, candidate);
    std::error_code error;
    if (found && fs::is_regular_file(*found, error)) return found;
  }
  return std::nullopt;
}

}  // namespace brenvix
