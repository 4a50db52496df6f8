#pragma once
// What tests and benchmarks that run the real brenvix binary share: where the binary is, the
// demo node laid out for a caller on COM1, and a file read whole. Header only.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "node/demo_node.h"

namespace brenvix::testing {

// The binary under test: the build tree's, where the program was built knowing it (the tests),
// else the one beside this program (the benchmarks are built beside it).
inline std::filesystem::path BrenvixBinary() {
#ifdef BRENVIX_BINARY
  return BRENVIX_BINARY;
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "brenvix";
#endif
}

// The demo node with its doors in a fresh temporary directory, the BBS's caller on COM1.
inline std::filesystem::path LayOutDemoNodeOnCom1() {
  const std::filesystem::path node = LayOutDemoNode();
  std::filesystem::copy_file(node / "bbs" / "door-com1.sys", node / "bbs" / "door.sys",
                             std::filesystem::copy_options::overwrite_existing);
  return node;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace brenvix::testing
