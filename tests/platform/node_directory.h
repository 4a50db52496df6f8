#pragma once
// A scratch node directory for one test, removed afterwards, with small helpers to lay files
// out in it and read them back.
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace brenvix::testing_node {

class NodeDirectory : public testing::TempDir {
 public:
  NodeDirectory() : TempDir("node") {}

  void WriteProgram(const std::string& name) const {
    Write(name, "#!/bin/false\n");
    std::filesystem::permissions(path() / name, std::filesystem::perms::owner_all);
  }
  int Count() const {
    int count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(path())) ++count;
    return count;
  }
};

}  // namespace brenvix::testing_node
