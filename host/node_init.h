#pragma once
// `brenvix init DIR --nodes N [--from NODE]`: a pool of node directories, DIR/node1..nodeN, each
// a copy of one template with files of its own, checked and ready for the shipped units.
#include <filesystem>
#include <ostream>

namespace brenvix {

// Lays the nodes out from `from` (empty: the demo node with its doors, its drop file set for a
// caller on COM1), runs the node check on each and prints the next steps to out. Refuses, before
// writing anything, when one of the nodes exists already. 0 when every node checks OK, else 1.
int InitNodes(const std::filesystem::path& dir, int nodes, const std::filesystem::path& from,
              std::ostream& out, std::ostream& err);

}  // namespace brenvix
