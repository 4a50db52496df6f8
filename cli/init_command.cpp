// brenvix init DIR --nodes N [--from NODE] [--owner USER]
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/subcommand.h"
#include "sysop/node_init.h"

namespace brenvix {

namespace {

// Collects the words for laying out nodes and passes them to InitNodes, with its output on stdout
// and its errors on stderr. The node count and owner go into options during the parse; the two
// directories follow in TakeWords, so Run must come after it.
class InitCommand final : public CommandWith<InitOptions> {
 public:
  explicit InitCommand(CLI::App& app) {
    app.add_option("DIR", dir_, "Where the nodes go")->required()->type_name("");
    // Required and range-checked: a count of 0 or 1000 fails in the parse and never reaches
    // InitNodes.
    app.add_option("--nodes", options.nodes, "How many nodes (1 to 999)")
        ->required()
        ->check(CLI::Range(1, 999).description(""))
        ->type_name("N");
    app.add_option("--from", from_, "The node to copy (default: the demo node)")->type_name("NODE");
    app.add_option("--owner", options.owner,
                   "The user the nodes are given to when run as root (default: brenvix)")
        ->type_name("USER");
  }
  std::string TakeWords(const DoorOptions&) override {
    options.dir = dir_;
    options.from = from_;
    return "";
  }
  int Run() const override {
    return InitNodes(options.dir, options.nodes, options.from, options.owner, std::cout, std::cerr);
  }

 private:
  std::string dir_, from_;
};

// The unnamed namespace lets every subcommand's file have an Add of its own without a clash at
// link time.
std::unique_ptr<Command> Add(CLI::App& app) { return std::make_unique<InitCommand>(app); }

}  // namespace

extern const SubcommandEntry kInitEntry{"init", "Lay out node directories DIR/node1..nodeN", &Add};

}  // namespace brenvix
