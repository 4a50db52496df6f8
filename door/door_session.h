#pragma once
// One run of the door on the host: the emulated PC built and wired to the lines and the sysop's
// terminal that the host command line names, one visit run on it, everything given back after.
#include <filesystem>
#include <optional>

#include "door/door_options.h"
#include "node/node_lock.h"

namespace brenvix {

// Runs a visit in nodeDirectory. 0 after every visit, 2 when a line or the log cannot be opened.
// A lock the caller already took on the node (the node pool's choice) is held until the end.
int RunDoorSession(const DoorOptions& options, const std::filesystem::path& nodeDirectory,
                   std::optional<NodeLock> heldLock = std::nullopt);

}  // namespace brenvix
