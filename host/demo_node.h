#pragma once
// The ready demo node: its files and doors as installed beside the binary, or else as the build
// tree lays them out beside the binary. Found from the binary's own place only.
#include <filesystem>
#include <string>

namespace brenvix {

// PREFIX/share/brenvix/demo for an installed binary, else demo/node beside the binary.
std::filesystem::path DemoNodeSource();
// PREFIX/libexec/brenvix/doors for an installed binary, else where the build puts them.
std::filesystem::path DemoDoorsDir();
// A program of brenvix's own: beside the binary (the build tree), else PREFIX/libexec/brenvix.
std::filesystem::path HelperProgram(const std::string& name);
// Copies the demo node into a fresh temporary directory, with every executable of doorsDir
// beside its batch files, and returns that directory. Raises RunError when the node's files or
// the doors are not there.
std::filesystem::path LayOutDemoNode(const std::filesystem::path& doorsDir = DemoDoorsDir());

}  // namespace brenvix
