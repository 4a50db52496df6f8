#pragma once
// One listening port, several nodes: each door process takes the first node of a pool whose lock
// is free and holds that lock for its whole visit. When every node is busy the caller hears one
// line and the process ends.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "door/door_options.h"
#include "node/node_lock.h"

namespace brenvix {

inline constexpr const char* kAllNodesBusy = "All nodes are busy, call back soon";
// A file of this name beside the pool's nodes replaces kAllNodesBusy.
inline constexpr const char* kBusyFileName = "busy.txt";

// The node directories a glob names, in natural order (node2 before node10); files are skipped.
std::vector<std::filesystem::path> PoolNodes(const std::string& pattern);

// Locks the first free node of the list; empty when every one is busy (or none exists). Each
// node that cannot be used (its lock file unreadable, say) adds a line to unusable saying why.
std::optional<NodeLock> ChooseNode(const std::vector<std::filesystem::path>& nodes,
                                   std::vector<std::string>* unusable = nullptr);

// What a caller hears when every node is busy: the sysop's busy.txt from the pool's directory
// (the pattern's parent), or kAllNodesBusy. Line ends are CR LF. A busy.txt that is there but
// cannot be used (no regular file, unreadable) leaves kAllNodesBusy and says why in problem.
std::string BusyText(const std::string& pattern, std::string* problem = nullptr);

// `brenvix --node-pool PATTERN`: the visit in the chosen node, or the busy line. 0 after either,
// 2 when the pattern names no node or a line cannot be opened.
int RunPooledVisit(const DoorOptions& options);

}  // namespace brenvix
