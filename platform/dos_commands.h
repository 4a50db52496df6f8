#pragma once
// The built-in file commands of the command interpreter. Each answers the text DOS would print;
// none raises: a missing or refused file is only reported in that text.
#include <filesystem>
#include <string>

namespace brenvix {

// A name as DOS shows it: the part before the first dot cut to 8 bytes, the extension to 3, in
// capitals. So time.save shows, and is found, as TIME.SAV.
struct ShortName {
  std::string base;
  std::string extension;
};
ShortName ShortNameOf(const std::string& name);
// A pattern's short form; a pattern without a dot stands for any extension, as in DOS.
ShortName ShortPatternOf(const std::string& pattern);
// "*" matches the rest of a field, "?" any one byte (or none at the field's end).
bool MatchesShortPattern(const ShortName& pattern, const ShortName& name);

// The node directory as DOS would name it, e.g. C:\SRV\NODE1.
std::string DosDirectoryName(const std::filesystem::path& directory);

// "dir NAME": volume line, serial line, "Directory of" line and a blank line; then one line per
// matching entry and two summary lines, or the single line "File not found".
std::string DirListing(const std::filesystem::path& directory, const std::string& argument);

// "copy SOURCE [DESTINATION]": into `directory` when no destination is named; a destination
// that is a directory receives the file under its own name.
std::string CopyCommand(const std::filesystem::path& directory, const std::string& source,
                        const std::string& destination);

// "del NAME", wildcards allowed in the last part.
std::string DeleteCommand(const std::filesystem::path& directory, const std::string& name);

}  // namespace brenvix
