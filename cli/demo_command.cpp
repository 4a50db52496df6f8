// brenvix [door options] demo [--listen PORT [--web]] [--drop FORMAT]
#include <CLI/CLI.hpp>

#include "cli/subcommand.h"
#include "door/demo_visit.h"

namespace brenvix {

namespace {

// Binds the demo's words and runs its visit. The CLI library writes the parsed values through
// references taken in the constructor, so the command has to stay where it was built until the
// parse is over. TakeWords then copies in the door's options and the port, and has to come before
// Run, which reads nothing but options.
class DemoCommand final : public CommandWith<DemoOptions> {
 public:
  explicit DemoCommand(CLI::App& app) {
    app.add_option("--listen", listenPort_, "Take the caller on this TCP port (telnet)")
        ->check(CLI::Range(1, 65535).description(""))
        ->type_name("PORT");
    app.add_option("--drop", options.drop,
                   "The drop file the demo's BBS writes: door.sys, or door32 (it hands the "
                   "caller's socket over through DOOR32.SYS)")
        ->check(CLI::IsMember({"door.sys", "door32"}).description(""))
        ->type_name("FORMAT");
    app.add_flag("--web", options.web,
                 "With --listen: a browser's caller, the web terminal's page at "
                 "http://127.0.0.1:PORT/");
  }
  // The demo is a door: the door's options are its own.
  std::string TakeWords(const DoorOptions& door) override {
    options.door = door;
    // The range check keeps a given port within 1 to 65535, so the cast to 16 bits loses nothing;
    // without --listen it stays 0.
    options.listenPort = static_cast<uint16_t>(listenPort_);
    return "";
  }
  int Run() const override { return RunDemoVisit(options); }

 private:
  int listenPort_ = 0;
};

std::unique_ptr<Command> Add(CLI::App& app) { return std::make_unique<DemoCommand>(app); }

}  // namespace

extern const SubcommandEntry kDemoEntry{"demo", "Lay out the demo node and run a visit there",
                                        &Add};

}  // namespace brenvix
