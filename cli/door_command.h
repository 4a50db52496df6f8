#pragma once
// The door itself, when no subcommand is named: its options are those on the top line of the
// command line, before any subcommand.
#include <array>
#include <string>

#include "cli/command_line.h"

namespace CLI {
class App;
}

namespace brenvix {

class DoorCommand final : public CommandWith<DoorOptions> {
 public:
  // Puts the door's options, and the line defaults' footnote, on the top line.
  explicit DoorCommand(CLI::App& app);

  bool VersionAsked() const { return showVersion_; }
  // After the parse: every line parsed, no line plugged in twice, the console chosen (tty by
  // default when the standard output is a terminal the lines leave free). A message for a bad
  // command line, else "".
  std::string TakeTopWords(bool stdoutIsTerminal);
  // The door's options are its own words: nothing to take from elsewhere.
  std::string TakeWords(const DoorOptions&) override { return ""; }
  // A visit in the current directory, or in the first free node of the pool.
  int Run() const override;

 private:
  std::array<std::string, 4> comText_{"none", "none", "none", "none"};
  bool showVersion_ = false;
  std::string console_;
  std::string logFile_;
};

}  // namespace brenvix
