#pragma once
// brenvix's subcommands: each is one file in cli/ holding its options' words, its run and its
// entry, and one row of the table in subcommand_table.cpp.
#include <memory>
#include <span>

#include "cli/command_line.h"

namespace CLI {
class App;
}

namespace brenvix {

struct SubcommandEntry {
  const char* name;
  const char* summary;  // its line in brenvix --help
  // Puts the subcommand's options on its own part of the command line, bound to the command it
  // returns; the parse fills that command's words.
  std::unique_ptr<Command> (*add)(CLI::App& app);
};

// Every subcommand, in the order brenvix --help lists them.
std::span<const SubcommandEntry* const> SubcommandTable();

}  // namespace brenvix
