#pragma once
// For attacks on the real binary: a caller who floods without reading, and the door's peak
// resident memory against the bound for any caller.
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

namespace brenvix::testing {

// The peak resident memory of a process, in kilobytes (VmHWM), or -1.
inline long PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The bound is for the door as built for use: a sanitizer's shadow memory is not the door's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr long kResidentLimitKb = 256 * 1024;
#else
inline constexpr long kResidentLimitKb = 16 * 1024;
#endif

// Sends `pattern` over and over for `duration`, without ever reading; the door may stop taking
// it, so the sends do not block.
inline size_t FloodFor(int fd, const std::string& pattern, std::chrono::milliseconds duration) {
  std::string block;
  while (block.size() < 65536) block += pattern;
  size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    ssize_t n = send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 50);
    } else {
      break;
    }
  }
  return sent;
}

}  // namespace brenvix::testing
