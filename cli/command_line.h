#pragma once
// The host's own command line: the door's options (what each COM port is plugged into, the
// sysop console, the log), or one helper subcommand with options of its own. The program proper
// takes no arguments; only the host does.
#include <memory>
#include <string>

#include "door/door_options.h"

namespace brenvix {

// One command as the command line gave it: the door itself, or a subcommand.
class Command {
 public:
  virtual ~Command() = default;
  // After the parse: the command's options made from its words and, for a subcommand that runs
  // a door or reads a drop file as one would, from the door's options. A message for a bad
  // command line, else "".
  virtual std::string TakeWords(const DoorOptions& door) = 0;
  virtual int Run() const = 0;
};

// A command whose options are an Options.
template <class Options>
class CommandWith : public Command {
 public:
  Options options;
};

// The outcome of parsing: either a command to run, or a message and the exit status to end
// with at once (0 after --help, 2 for a bad command line).
struct CommandLine {
  bool run = false;
  std::unique_ptr<Command> command;
  int exitStatus = 0;
  std::string message;  // for stdout when exitStatus is 0, else for stderr; ends with a newline

  // The command's options when they are an Options (DoorOptions: the door itself), else null.
  template <class Options>
  const Options* OptionsOf() const {
    const auto* with = dynamic_cast<const CommandWith<Options>*>(command.get());
    return with == nullptr ? nullptr : &with->options;
  }
};

// stdoutIsTerminal decides the console default (tty when the standard output is a terminal).
CommandLine ParseCommandLine(int argc, const char* const* argv, bool stdoutIsTerminal);

}  // namespace brenvix
