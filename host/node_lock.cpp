/*
 * Ties a node's lock to an open descriptor: TryLockNode makes the NodeLock, moves hand it on, and
 * closing the descriptor gives the node up. An fd_ of -1 marks an object that holds nothing.
 */
#include "host/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvix {

NodeLock::NodeLock(NodeLock&& other) noexcept
    : directory_(std::move(other.directory_)), fd_(other.fd_) {
  // Otherwise the destructor of other would close the descriptor and unlock the node under its new
  // owner.
  other.fd_ = -1;
}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    directory_ = std::move(other.directory_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

NodeLock::~NodeLock() {
  if (fd_ >= 0) close(fd_);
}

std::optional<NodeLock> TryLockNode(const std::filesystem::path& directory, std::string* why) {
  // O_CLOEXEC: a launched program must not inherit the lock and hold the node after the visit.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::string("cannot open ") + directory.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno before the reason is written.
    const int error = errno;
    close(fd);
    if (why)
      *why = error == EWOULDBLOCK ? "busy" : std::string("cannot lock: ") + std::strerror(error);
    return std::nullopt;
  }
  return NodeLock(directory, fd);
}

}  // namespace brenvix
