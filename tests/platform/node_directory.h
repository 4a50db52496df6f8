#pragma once
// A scratch node directory for one test, removed afterwards, with small helpers to lay files
// out in it and read them back.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace brenvix::testing_node {

class NodeDirectory {
 public:
  NodeDirectory() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("brenvix-node-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~NodeDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  NodeDirectory(const NodeDirectory&) = delete;
  NodeDirectory& operator=(const NodeDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  void WriteProgram(const std::string& name) const {
    Write(name, "#!/bin/false\n");
    std::filesystem::permissions(path_ / name, std::filesystem::perms::owner_all);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  bool Has(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  int Count() const {
    int count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(path_)) ++count;
    return count;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace brenvix::testing_node
