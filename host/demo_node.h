#pragma once
// The ready demo node: its files from the source tree and its doors from the build.
#include <filesystem>

namespace brenvix {

// demo/node in the source tree.
std::filesystem::path DemoNodeSource();
// Where the build puts the demo doors.
std::filesystem::path DemoDoorsDir();
// Copies the demo node into a fresh temporary directory, with every executable of doorsDir
// beside its batch files, and returns that directory. Raises RunError when the node's files or
// the doors are not there.
std::filesystem::path LayOutDemoNode(const std::filesystem::path& doorsDir = DemoDoorsDir());

}  // namespace brenvix
