#pragma once
// A byte queue consumed from the front, and writing as much of one as a descriptor takes.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace brenvix {

struct ByteQueue {
  std::string bytes;
  size_t start = 0;
  size_t size() const { return bytes.size() - start; }
  bool empty() const { return size() == 0; }
  const char* data() const { return bytes.data() + start; }
  void Consume(size_t n) {
    start += n;
    if (start == bytes.size()) {
      bytes.clear();
      start = 0;
    }
  }
  void Clear() {
    bytes.clear();
    start = 0;
  }
};

// Writes as much of the queue as the descriptor takes now; false when the other end is gone.
inline bool WriteSome(int fd, ByteQueue& queue) {
  while (!queue.empty()) {
    ssize_t n = write(fd, queue.data(), queue.size());
    if (n > 0) {
      queue.Consume(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

}  // namespace brenvix
