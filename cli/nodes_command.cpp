// brenvix nodes [--watch] DIR...
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/subcommand.h"
#include "sysop/spy.h"

namespace brenvix {

namespace {

// Binds the node patterns and the watch flag straight into options, so the parse alone completes
// them and TakeWords has nothing to convert or refuse. Run hands both to ListNodes, which gets
// stdout to write to.
class NodesCommand final : public CommandWith<NodesOptions> {
 public:
  explicit NodesCommand(CLI::App& app) {
    // The list takes one or more words; none at all is a parse error.
    app.add_option("DIR", options.patterns, "Node directories or globs of them")
        ->required()
        ->type_name("");
    app.add_flag("--watch", options.watch, "Keep the list current in place");
  }
  std::string TakeWords(const DoorOptions&) override { return ""; }
  int Run() const override { return ListNodes(options.patterns, options.watch, std::cout); }
};

std::unique_ptr<Command> Add(CLI::App& app) { return std::make_unique<NodesCommand>(app); }

}  // namespace

extern const SubcommandEntry kNodesEntry{
    "nodes", "One line per node: idle or busy, who, where, how long", &Add};

}  // namespace brenvix
