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
// The shipped systemd units: PREFIX/share/brenvix/systemd for an installed binary, else
// packaging/systemd beside the binary, where the build puts them.
std::filesystem::path UnitsDir();
// The web terminal's page and its script: PREFIX/share/brenvix/web for an installed binary,
// else web/ beside the binary, where the build puts them.
std::filesystem::path WebPageDir();
// A program of brenvix's own: beside the binary (the build tree), else PREFIX/libexec/brenvix.
std::filesystem::path HelperProgram(const std::string& name);
// A door of the demo's: an executable, or a DOS program (.COM, .EXE) that runs under DOSBox.
bool IsDemoDoorFile(const std::filesystem::directory_entry& entry);
// The running binary's own directory (empty when it cannot be told).
std::filesystem::path OwnDirectory();
// Puts the running binary's own directory at the end of PATH, when it is not there: a batch
// file's `brenvix` (a DOS door's `brenvix dosdoor`) is then this brenvix even where its
// directory is no part of the PATH (a build tree, a prefix of one's own under systemd).
void PutOwnDirectoryOnPath();
// Copies the demo node into a fresh temporary directory, with every door of doorsDir
// beside its batch files, and returns that directory. Raises
// RunError when the node's files or the doors are not there.
std::filesystem::path LayOutDemoNode(const std::filesystem::path& doorsDir = DemoDoorsDir());
// Switches a laid-out demo node to DOOR32.SYS, as a BBS that writes it would: brenvix.cfg names
// door32.sys, and bbs/door32.sys says comm type commType with handle on line 2.
void UseDemoDoor32(const std::filesystem::path& node, int commType, int handle);

}  // namespace brenvix
