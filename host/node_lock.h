#pragma once
// One node directory serves one visit at a time. The lock is an exclusive flock on the node
// directory itself: it creates no file there, and the kernel lets go of it when the process ends,
// however it ends.
#include <filesystem>
#include <optional>
#include <string>

namespace brenvix {

class NodeLock {
 public:
  NodeLock(NodeLock&& other) noexcept;
  NodeLock& operator=(NodeLock&& other) noexcept;
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  ~NodeLock();

  const std::filesystem::path& Directory() const { return directory_; }

 private:
  friend std::optional<NodeLock> TryLockNode(const std::filesystem::path&, std::string*);
  NodeLock(std::filesystem::path directory, int fd) : directory_(std::move(directory)), fd_(fd) {}

  std::filesystem::path directory_;
  int fd_ = -1;
};

// Takes the node's lock without waiting. Empty when another process holds it (why is then
// "busy") or the directory cannot be opened (why says so).
std::optional<NodeLock> TryLockNode(const std::filesystem::path& directory, std::string* why);

}  // namespace brenvix
