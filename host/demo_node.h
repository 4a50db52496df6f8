#pragma once
// The ready demo node: its files and doors as installed beside the binary, or else from the
// source tree and the build.
#include <filesystem>

namespace brenvix {

// PREFIX/share/brenvix/demo for an installed binary, else demo/node in the source tree.
std::filesystem::path DemoNodeSource();
// PREFIX/libexec/brenvix/doors for an installed binary, else where the build puts them.
std::filesystem::path DemoDoorsDir();
// Copies the demo node into a fresh temporary directory, with every executable of doorsDir
// beside its batch files, and returns that directory. Raises RunError when the node's files or
// the doors are not there.
std::filesystem::path LayOutDemoNode(const std::filesystem::path& doorsDir = DemoDoorsDir());

}  // namespace brenvix
