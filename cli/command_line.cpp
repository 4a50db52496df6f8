/*
 * Turns the program's arguments into a CommandLine that holds either a command to run or a message
 * to show. The door command and the table's subcommands register their options on one CLI::App,
 * and a single parse fills them all. The door's words are taken first, because a subcommand's
 * TakeWords is handed the door's options. A word refused at any of these stages ends in Failure
 * with exit status 2.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <utility>
#include <vector>

#include "cli/door_command.h"
#include "cli/subcommand.h"

namespace brenvix {
namespace {

CommandLine Failure(const std::string& text) {
  CommandLine result;
  result.exitStatus = 2;
  result.message = "brenvix: " + text + "\n";
  return result;
}

CommandLine Message(std::string text) {
  CommandLine result;
  result.message = std::move(text);
  return result;
}

// The app owns words; the command must live through the parse that writes into it.
struct Named {
  CLI::App* words;
  std::unique_ptr<Command> command;
};

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, bool stdoutIsTerminal) {
  CLI::App app{"Brenvix door menu on an emulated PC", "brenvix"};
  app.set_help_flag("-h,--help", "Show this help and end");  // before the subcommands inherit it
  app.require_subcommand(0, 1);
  auto door = std::make_unique<DoorCommand>(app);
  std::vector<Named> subcommands;
  for (const SubcommandEntry* entry : SubcommandTable()) {
    CLI::App* words = app.add_subcommand(entry->name, entry->summary);
    words->footer("");  // the line grammar and its defaults are the door's, said once in its help
    subcommands.push_back({words, entry->add(*words)});
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Caught first because CallForHelp is itself a ParseError and would otherwise be reported as a
    // failure.
    return Message(app.help());
  } catch (const CLI::ParseError& error) {
    return Failure(std::string(error.what()) + " (see brenvix --help)");
  }
  if (door->VersionAsked()) return Message("brenvix " BRENVIX_VERSION "\n");
  if (std::string wrong = door->TakeTopWords(stdoutIsTerminal); !wrong.empty()) {
    return Failure(wrong);
  }

  CommandLine result;
  result.run = true;
  for (Named& named : subcommands) {
    if (!named.words->parsed()) continue;
    if (std::string wrong = named.command->TakeWords(door->options); !wrong.empty()) {
      return Failure(wrong);
    }
    result.command = std::move(named.command);
  }
  // No subcommand was parsed, so the door itself runs.
  if (!result.command) result.command = std::move(door);
  return result;
}

}  // namespace brenvix
