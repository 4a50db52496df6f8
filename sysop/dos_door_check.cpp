/*
 * Judges one batch line already split into words and returns its complaints as text, leaving the
 * printing to the caller. The first words decide the branch: a dosdoor line has its options walked
 * to find drive C: and the DOS command, a dosbox line is tested for redirection, and other lines
 * yield an empty list.
 */
#include "sysop/dos_door_check.h"

#include <algorithm>

#include "node/dos_drive.h"
#include "platform/dos_files.h"

namespace brenvix {
namespace fs = std::filesystem;

namespace {

// dosdoor's options that take a value; with --drive the value is where C: is.
bool TakesValue(const std::string& option) {
  return option == "--drive" || option == "--cycles" || option == "--serial" ||
         option == "--config" || option == "--log";
}

std::vector<std::string> CheckDosDoor(const fs::path& node, const std::vector<std::string>& words) {
  std::vector<std::string> problems;
  if (!FindDosBox()) {
    problems.push_back(
        "DOSBox is not installed: the caller would read \"brenvix dosdoor: DOSBox is not "
        "installed\" and be back at the menu");
  }
  fs::path drive = node;
  // Words 0 and 1 are the program and its subcommand. With `--drive C=games -- play.exe` the drive
  // becomes node/games, the value is skipped, and the scan stops at `--`.
  std::size_t at = 2;
  for (; at < words.size() && words[at] != "--"; ++at) {
    if (!TakesValue(words[at]) || at + 1 >= words.size()) continue;
    if (words[at] == "--drive" && words[at + 1].rfind("C=", 0) == 0) {
      drive = node / words[at + 1].substr(2);  // an absolute DIR stays itself
    }
    ++at;
  }
  // Covers both a line without `--`, where the scan ran off the end, and one where `--` is the
  // last word.
  if (at + 1 >= words.size()) {
    problems.push_back("no DOS command after \"--\" for brenvix dosdoor");
    return problems;
  }
  const std::string& command = words[at + 1];
  // A name the batch file fills in (%1) is only known when it runs.
  if (command.find('%') == std::string::npos && !FindDosProgram(drive, command)) {
    problems.push_back("no " + command + " in the DOS door's drive C: (" + drive.string() + ")");
  }
  return problems;
}

bool SameWord(const std::string& word, const std::string& wanted) {
  return SameNameIgnoringCase(word, wanted);
}

}  // namespace

std::vector<std::string> CheckDosDoorLine(const fs::path& node,
                                          const std::vector<std::string>& words) {
  if (words.size() >= 2 && SameWord(words[0], "brenvix") && words[1] == "dosdoor") {
    return CheckDosDoor(node, words);
  }
  if (!words.empty() && SameWord(words[0], "dosbox")) {
    // A `>` inside any word counts, so `>nul` and `> nul` both pass.
    const bool redirected = std::any_of(words.begin(), words.end(), [](const std::string& w) {
      return w.find('>') != std::string::npos;
    });
    if (!redirected) {
      return {
          "starts dosbox without redirecting its output: its messages would reach the "
          "caller (run DOS doors with brenvix dosdoor)"};
    }
  }
  return {};
}

}  // namespace brenvix
