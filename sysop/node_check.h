#pragma once
// `brenvix check DIR`: reads a node directory the way a visit would and reports what would
// stop a visit or surprise its caller.
#include <filesystem>
#include <ostream>

namespace brenvix {

// check [DIR] [--drop-port N]
struct CheckOptions {
  std::filesystem::path dir = ".";  // empty: the current directory
  int dropPort = 0;
  bool localKeyboard = true;  // false: the door runs with --console none
};

// One line per finding, "error: ..." for what would end a visit and "warning: ..." for the
// rest, then "node OK" or "N problem(s)"; a line "format: ..." says how the drop file is read.
// dropPort is the host's --drop-port (0: none); localKeyboard false: the door runs with
// --console none. Returns 1 when any finding is an error, else 0.
int CheckNode(const std::filesystem::path& dir, std::ostream& out, int dropPort = 0,
              bool localKeyboard = true);

}  // namespace brenvix
