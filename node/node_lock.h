#pragma once
// One node directory serves one visit at a time. The lock is a write lock on the open file
// description (F_OFD_SETLK) of a lock file in the node: only a process that may open that file for
// writing can take it, which the node's owner alone may (0640, in a node only its owner writes),
// the kernel lets go of it when the process ends, however it ends, and anyone who may read the
// file can ask whether it is held without taking it.
#include <filesystem>
#include <optional>
#include <string>

namespace brenvix {

// The lock file in every node directory; it holds the pid of the visit that took the lock last.
inline constexpr const char* kNodeLockFileName = "brenvix.lck";

class NodeLock {
 public:
  NodeLock(NodeLock&& other) noexcept;
  NodeLock& operator=(NodeLock&& other) noexcept;
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  ~NodeLock();

  const std::filesystem::path& Directory() const { return directory_; }

 private:
  friend struct NodeLockTaker;
  NodeLock(std::filesystem::path directory, int fd) : directory_(std::move(directory)), fd_(fd) {}

  std::filesystem::path directory_;
  int fd_ = -1;
};

// Whether a node is free, as far as this process can tell.
struct NodeLockState {
  enum class Kind { kFree, kBusy, kUnknown };
  Kind kind = Kind::kUnknown;
  int holder = 0;   // the holding visit's pid when busy and known, else 0
  std::string why;  // kUnknown: why it cannot be told ("cannot open ...: Permission denied")
};

// Takes the node's lock without waiting. Empty when another visit holds it (refusal says busy,
// with the holder's pid) or the lock file cannot be opened or locked (refusal says why).
std::optional<NodeLock> TryLockNode(const std::filesystem::path& directory, NodeLockState* refusal);

// Asks about the node's lock without ever taking it, so a caller arriving meanwhile is not
// turned away. A node whose lock file is missing has never been locked: free.
NodeLockState QueryNodeLock(const std::filesystem::path& directory);

// "busy with another visit (pid 1234)" or "busy with another visit"; the reason when unknown.
std::string DescribeLockRefusal(const NodeLockState& state);

}  // namespace brenvix
