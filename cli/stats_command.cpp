// brenvix stats LOG... [--since DATE] [--ansi FILE] [--png FILE]
#include <CLI/CLI.hpp>
#include <iostream>
#include <vector>

#include "cli/subcommand.h"
#include "sysop/usage_stats.h"

namespace brenvix {

namespace {

// Gathers log names, a start day and two output files for RunStats, which also gets stdout and
// stderr. The day is bound straight into options; the names wait as strings until TakeWords moves
// them over, so Run must follow it.
class StatsCommand final : public CommandWith<StatsOptions> {
 public:
  explicit StatsCommand(CLI::App& app) {
    app.add_option("LOG", logs_, "Event logs (--log files)")->required()->type_name("");
    app.add_option("--since", options.since, "Only visits from this day on")
        ->type_name("YYYY-MM-DD");
    app.add_option("--ansi", ansi_, "Write an 80x24 CP437 bulletin")->type_name("FILE.ans");
    app.add_option("--png", png_, "Draw the bulletin as a picture")->type_name("FILE.png");
  }
  std::string TakeWords(const DoorOptions&) override {
    // Each element is built from its string, in the order of the command line, and replaces
    // whatever the list held.
    options.logs.assign(logs_.begin(), logs_.end());
    // An output option that was not given arrives as an empty name.
    options.ansi = ansi_;
    options.png = png_;
    return "";
  }
  int Run() const override { return RunStats(options, std::cout, std::cerr); }

 private:
  std::vector<std::string> logs_;
  std::string ansi_, png_;
};

std::unique_ptr<Command> Add(CLI::App& app) { return std::make_unique<StatsCommand>(app); }

}  // namespace

extern const SubcommandEntry kStatsEntry{"stats", "Usage figures from event logs, as a bulletin",
                                         &Add};

}  // namespace brenvix
