// brenvix dosdoor [--drive C=DIR] [--cycles N] [--serial uart|bios] [--config FILE] [--log FILE]
//                 -- COMMAND [ARGS...]
#include <CLI/CLI.hpp>
#include <iostream>
#include <vector>

#include "cli/subcommand.h"
#include "door/dos_door.h"

namespace brenvix {

namespace {

// Gathers the words for a DOS door under DOSBox and hands them to RunDosDoor, with stderr as its
// message stream. Cycles, files and the DOS command are bound straight into options, while the
// drive and serial words wait in members until TakeWords converts them. TakeWords therefore has to
// run after the parse and before Run.
constexpr const char* kSerialHelp =
    "What COM1 shows the door: uart (carrier, CTS and DSR: doors that drive the UART or a "
    "FOSSIL driver) or bios (CTS and DSR, no carrier: programs that send through int 14h)";

class DosDoorCommand final : public CommandWith<DosDoorOptions> {
 public:
  explicit DosDoorCommand(CLI::App& app) {
    app.footer("The drop file's copy in the node is C:\\DOOR.SYS. See man brenvix.");
    app.add_option("--drive", drive_,
                   "The directory mounted as C: (default: the current one, the node)")
        ->type_name("C=DIR");
    app.add_option("--cycles", options.cycles,
                   "DOSBox's fixed CPU cycles, 100 to 1000000 (default 3000)")
        ->check(CLI::Range(100, 1000000).description(""))
        ->type_name("N");
    app.add_option("--serial", serial_, kSerialHelp)
        ->check(CLI::IsMember({"uart", "bios"}).description(""))
        ->type_name("uart|bios");
    app.add_option("--config", options.extraConfig,
                   "DOSBox configuration lines of your own; [autoexec] lines in it run before "
                   "the door (a FOSSIL driver)")
        ->type_name("FILE");
    app.add_option("--log", options.log,
                   "Where DOSBox's own messages go (default: dosbox.log in the current directory)")
        ->type_name("FILE");
    // This positional takes a list, so the DOS command and its arguments arrive as separate words
    // in order. The -- before them keeps an argument that starts with a dash from being read as an
    // option of dosdoor.
    app.add_option("COMMAND", options.command, "The DOS command and its arguments, after --")
        ->required()
        ->type_name("");
  }
  // --drive C=DIR: only C: is the door's.
  std::string TakeWords(const DoorOptions&) override {
    if (!drive_.empty()) {
      // The length is tested first so that both index reads stay inside the string. It also
      // refuses a missing directory: "C=" has 2 characters. "c=/srv/node" passes and gives the
      // drive /srv/node, while "D=/srv/node" gets the message.
      if (drive_.size() < 3 || (drive_[0] != 'C' && drive_[0] != 'c') || drive_[1] != '=') {
        return "--drive: give it as C=DIR (see brenvix --help)";
      }
      options.drive = drive_.substr(2);
    }
    // The option's check has let only uart and bios through, so whatever is not bios is uart,
    // given or by default.
    options.serial = serial_ == "bios" ? DosSerial::kBios : DosSerial::kUart;
    return "";
  }
  int Run() const override { return RunDosDoor(options, std::cerr); }

 private:
  std::string drive_;
  std::string serial_ = "uart";
};

std::unique_ptr<Command> Add(CLI::App& app) { return std::make_unique<DosDoorCommand>(app); }

}  // namespace

extern const SubcommandEntry kDosDoorEntry{
    "dosdoor",
    "Run a DOS door under DOSBox with COM1 on the caller's line (from a menu entry's batch "
    "file: brenvix dosdoor -- DOOR.EXE %1)",
    &Add};

}  // namespace brenvix
