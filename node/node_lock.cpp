/*
 * Takes, holds and queries the lock that gives a node directory to one visit. TryLockNode opens
 * the lock file, asks the kernel for a write lock and records its pid; the NodeLock it returns
 * owns the descriptor, and closing that descriptor releases the lock. QueryNodeLock only asks the
 * kernel and changes nothing. The lock itself decides who holds the node, while the pid in the
 * file serves messages alone, so a leftover file or an old pid does not make a node busy.
 */
#include "node/node_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvix {

namespace {

// The whole file, as an open-file-description lock: l_pid must be 0 for these.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // Start 0 with length 0 covers the file to its end however long it grows, so rewriting the pid
  // does not affect the lock.
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  return lock;
}

NodeLockState Unknown(const std::string& why) {
  NodeLockState state;
  state.kind = NodeLockState::Kind::kUnknown;
  state.why = why;
  return state;
}

std::string Failure(const std::string& what, const std::filesystem::path& file, int error) {
  return what + " " + file.string() + ": " + std::strerror(error);
}

// O_NOFOLLOW and regular files only: a symlink or a FIFO planted in its place is no lock file.
int OpenLockFile(const std::filesystem::path& file, int access, std::string* why) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no other end; the fstat below then turns
  // it down.
  const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // Only the taker creates the file. A query opens it read-only and must leave the node as it
  // found it.
  const int fd =
      access == O_RDWR ? open(file.c_str(), flags | O_CREAT, 0640) : open(file.c_str(), flags);
  if (fd < 0) {
    *why = Failure("cannot open", file, errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *why = "cannot use " + file.string() + ": not a regular file";
    return -1;
  }
  return fd;
}

// The pid the holder wrote into the lock file (the kernel does not tell an OFD lock's owner).
int HolderPid(int fd) {
  char text[24] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  // The bound is tested before each digit is added, so at most nine digits are taken and the
  // result fits an int. Reading stops at the newline; an empty file gives 0.
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9' && pid < 100000000; ++i) {
    pid = pid * 10 + (text[i] - '0');
  }
  return static_cast<int>(pid);
}

void WriteOwnPid(int fd) {
  const std::string text = std::to_string(getpid()) + "\n";
  // A failure here is ignored because the lock is already held and the pid only informs. A reader
  // that comes between the truncation and the write gets 0, and the message then leaves the pid
  // out.
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = pwrite(fd, text.data(), text.size(), 0);
  }
}

}  // namespace

// NodeLock's constructor is private and this struct is its friend, which lets the free function
// TryLockNode build one. It has to stay outside the unnamed namespace to be the type the friend
// declaration names.
struct NodeLockTaker {
  static NodeLock Make(const std::filesystem::path& directory, int fd) {
    return NodeLock(directory, fd);
  }
};

NodeLock::NodeLock(NodeLock&& other) noexcept
    : directory_(std::move(other.directory_)), fd_(other.fd_) {
  // -1 marks an object that owns nothing; without it both destructors would close the same
  // descriptor.
  other.fd_ = -1;
}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other one is taken over.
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

std::optional<NodeLock> TryLockNode(const std::filesystem::path& directory,
                                    NodeLockState* refusal) {
  NodeLockState ignored;
  NodeLockState& state = refusal ? *refusal : ignored;
  const std::filesystem::path file = directory / kNodeLockFileName;
  std::string why;
  // O_CLOEXEC: a launched program must not inherit the lock and hold the node after the visit.
  const int fd = OpenLockFile(file, O_RDWR, &why);
  if (fd < 0) {
    state = Unknown(why);
    return std::nullopt;
  }
  struct flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // Saved at once, since the calls that follow may overwrite errno.
    const int error = errno;
    if (error == EAGAIN || error == EACCES) {
      state = NodeLockState{NodeLockState::Kind::kBusy, HolderPid(fd), ""};
    } else {
      state = Unknown(Failure("cannot lock", file, error));
    }
    // The file was opened but not locked, so the descriptor is closed here; no NodeLock exists to
    // do it.
    close(fd);
    return std::nullopt;
  }
  WriteOwnPid(fd);
  return NodeLockTaker::Make(directory, fd);
}

NodeLockState QueryNodeLock(const std::filesystem::path& directory) {
  const std::filesystem::path file = directory / kNodeLockFileName;
  std::error_code error;
  // symlink_status does not follow links, so a dangling symlink counts as present and goes on to
  // OpenLockFile, which refuses it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    if (error && error != std::errc::no_such_file_or_directory) {
      return Unknown(Failure("cannot read", file, error.value()));
    }
    // No lock file: never locked, unless the directory itself cannot be read.
    if (access(directory.c_str(), R_OK | X_OK) != 0) {
      return Unknown(Failure("cannot read", directory, errno));
    }
    return NodeLockState{NodeLockState::Kind::kFree, 0, ""};
  }
  std::string why;
  const int fd = OpenLockFile(file, O_RDONLY, &why);
  if (fd < 0) return Unknown(why);
  // Describes the lock to ask about. A write lock conflicts with any other, so F_GETLK-style
  // queries with it report every holder.
  struct flock lock = WholeFile(F_WRLCK);
  NodeLockState state;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    state = Unknown(Failure("cannot ask about the lock on", file, errno));
  } else if (lock.l_type == F_UNLCK) {
    state.kind = NodeLockState::Kind::kFree;
  } else {
    state.kind = NodeLockState::Kind::kBusy;
    // For an open-file-description lock the kernel reports -1 as the pid, so the number comes from
    // the file instead.
    state.holder = lock.l_pid > 0 ? lock.l_pid : HolderPid(fd);
  }
  close(fd);
  return state;
}

std::string DescribeLockRefusal(const NodeLockState& state) {
  // Only a busy state gets the sentence below; an unknown one gives its reason, and a free one its
  // empty text.
  if (state.kind != NodeLockState::Kind::kBusy) return state.why;
  std::string text = "busy with another visit";
  if (state.holder > 0) text += " (pid " + std::to_string(state.holder) + ")";
  return text;
}

}  // namespace brenvix
