// brenvix spy NODE-DIR
#include <CLI/CLI.hpp>

#include "cli/subcommand.h"
#include "sysop/spy.h"

namespace brenvix {

namespace {

// Takes one node directory and runs RunSpy on it. The word is parsed into a string and reaches
// options only in TakeWords, which therefore comes before Run.
class SpyCommand final : public CommandWith<SpyOptions> {
 public:
  explicit SpyCommand(CLI::App& app) {
    app.add_option("NODE-DIR", nodeDirectory_, "The node directory of the door")
        ->required()
        ->type_name("");
  }
  std::string TakeWords(const DoorOptions&) override {
    options.nodeDirectory = nodeDirectory_;
    return "";
  }
  int Run() const override { return RunSpy(options.nodeDirectory); }

 private:
  std::string nodeDirectory_;
};

std::unique_ptr<Command> Add(CLI::App& app) { return std::make_unique<SpyCommand>(app); }

}  // namespace

// A const at namespace scope is local to its file unless declared extern, and the subcommand table
// links to this one.
extern const SubcommandEntry kSpyEntry{
    "spy", "Watch a running door's console and type in its place", &Add};

}  // namespace brenvix
