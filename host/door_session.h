#pragma once
// One run of the door on the host: the emulated PC built and wired to the lines and the sysop's
// terminal that the host command line names, one visit run on it, everything given back after.
#include <filesystem>

#include "host/command_line.h"

namespace brenvix {

// Runs a visit in nodeDirectory. 0 after every visit, 2 when a line or the log cannot be opened.
int RunDoorSession(const HostOptions& options, const std::filesystem::path& nodeDirectory);

}  // namespace brenvix
