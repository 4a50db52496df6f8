#pragma once
// `brenvix init DIR --nodes N [--from NODE] [--owner USER]`: a pool of node directories,
// DIR/node1..nodeN, each a copy of one template with files of its own, checked and ready for the
// shipped units.
#include <filesystem>
#include <ostream>
#include <string>

namespace brenvix {

// Who runs the shipped service and owns the nodes: a system user the package makes.
inline constexpr const char* kServiceUser = "brenvix";

struct InitOptions {
  std::filesystem::path dir;
  int nodes = 0;
  std::filesystem::path from;  // empty: the demo node
  std::string owner;           // empty: kServiceUser
};

// Lays the nodes out from `from` (empty: the demo node with its doors, its drop file set for a
// caller on COM1), runs the node check on each and prints the next steps to out. Each node is
// made whole in a temporary directory beside it and renamed into place; when one fails, none
// is left. Nodes are 0750; run as root, init gives them (and DIR when it makes it) to `owner`,
// kServiceUser when empty. Refuses, before writing anything, when one of the nodes exists
// already or the owner does not. 0 when every node checks OK, else 1.
int InitNodes(const std::filesystem::path& dir, int nodes, const std::filesystem::path& from,
              const std::string& owner, std::ostream& out, std::ostream& err);

}  // namespace brenvix
