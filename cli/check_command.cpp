// brenvix check [DIR] [--drop-port N] [--console tty|none]
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "cli/subcommand.h"
#include "sysop/node_check.h"

namespace brenvix {

namespace {

// Parsing fills the private fields, TakeWords turns them into options, and Run reads only options,
// so the calls must come in that order.
class CheckCommand final : public CommandWith<CheckOptions> {
 public:
  // CLI11 keeps references to these fields and writes them during the parse, so the object must
  // stay at one address until then.
  explicit CheckCommand(CLI::App& app) {
    app.add_option("DIR", dir_, "The node directory (default: the current one)")->type_name("");
    app.add_option("--drop-port", dropPort_,
                   "Check the drop file as a visit with --drop-port N (1 to 4) reads it")
        ->check(CLI::Range(1, 4).description(""))
        ->type_name("N");
    app.add_option("--console", console_,
                   "Check the drop file as a visit with --console tty or none reads it")
        ->check(CLI::IsMember({"tty", "none"}).description(""))
        ->type_name("tty|none");
  }
  // A --drop-port given before "check" counts as well: the node is checked as that door reads it.
  std::string TakeWords(const DoorOptions& door) override {
    options.dir = dir_;
    // The range check refuses 0, so 0 can only mean the option was not given here. With 2 before
    // "check" and 3 after it, 3 wins.
    options.dropPort = dropPort_ != 0 ? dropPort_ : door.dropPort;
    // Leaving --console out counts the same as tty.
    options.localKeyboard = console_ != "none";
    return "";
  }
  int Run() const override {
    return CheckNode(options.dir.empty() ? std::filesystem::current_path() : options.dir, std::cout,
                     options.dropPort, options.localKeyboard);
  }

 private:
  std::string dir_ = ".";
  int dropPort_ = 0;
  std::string console_;
};

std::unique_ptr<Command> Add(CLI::App& app) { return std::make_unique<CheckCommand>(app); }

}  // namespace

// A const at namespace scope is local to its file unless declared extern, and the subcommand table
// could not link to it.
extern const SubcommandEntry kCheckEntry{"check", "Check a node directory for problems", &Add};

}  // namespace brenvix
