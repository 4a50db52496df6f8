#pragma once
// A browser's side of a websocket line, for tests of the real binary: the HTTP requests, client
// frames built by hand (masked or not, any length field, with or without FIN), the door's frames
// read back, and a relay that turns the door's frames into a byte stream on a socket pair, so
// that a CallerScreen reads a websocket caller's screen as it reads any other. The framing here
// is written from RFC 6455 itself, not with the library the door uses.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "tests/process/door_process.h"
#include "tests/support/websocket_frames.h"

namespace brenvix::testing {

// Reads fd until the HTTP response head is whole; what follows it stays in rest.
inline std::string ReadResponseHead(int fd, std::string& rest,
                                    std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  const size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return got;
  rest = got.substr(end + 4);
  return got.substr(0, end + 4);
}

// Everything until the other side closes (within patience).
inline std::string ReadToEnd(int fd, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string got;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// The door's frames until a close frame (or the end of the connection); false when no close
// frame came. What came in data frames is appended to data.
inline bool ReadUntilClose(int fd, std::string& buffer, ServerFrame& close, std::string* data,
                           std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    ServerFrame frame;
    while (TakeServerFrame(buffer, frame)) {
      if (frame.opcode == kCloseFrame) {
        close = frame;
        return true;
      }
      if (data != nullptr && frame.opcode <= kBinaryFrame) *data += frame.payload;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// Sends `frames` over and over for `duration` without reading, every byte in order (a frame cut
// by a short send goes on where it stopped); ends early when the door closes. What was sent.
inline size_t FloodFramesFor(int fd, const std::string& frames,
                             std::chrono::milliseconds duration) {
  size_t sent = 0, at = 0;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = send(fd, frames.data() + at, frames.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      at = (at + static_cast<size_t>(n)) % frames.size();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 50);
    } else {
      break;
    }
  }
  return sent;
}

// Between an upgraded connection and a socket pair: the door's data frames become bytes on the
// pair, the bytes written to the pair become masked binary frames (one per read). With
// answerProbe it answers the door's cursor-position probe as a UTF-8 terminal (column 2 after
// the probe's one character), as the web page's terminal does.
class WebSocketRelay {
 public:
  WebSocketRelay(int socket, std::string early, bool answerProbe)
      : socket_(socket), buffer_(std::move(early)), answerProbe_(answerProbe) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    screenSide_ = pair[0];
    mySide_ = pair[1];
    stopFds_[0] = stopFds_[1] = -1;
    if (pipe2(stopFds_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~WebSocketRelay() {
    if (stopFds_[1] >= 0) {
      [[maybe_unused]] ssize_t n = write(stopFds_[1], "x", 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {socket_, mySide_, stopFds_[0], stopFds_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  WebSocketRelay(const WebSocketRelay&) = delete;
  WebSocketRelay& operator=(const WebSocketRelay&) = delete;

  // The descriptor a CallerScreen reads and writes (it takes it over).
  int TakeScreenFd() {
    const int fd = screenSide_;
    screenSide_ = -1;
    return fd;
  }
  // A close frame from the door, once one came; nullopt before.
  std::optional<uint16_t> CloseCode() const {
    const int code = closeCode_;
    return code < 0 ? std::nullopt : std::optional<uint16_t>(static_cast<uint16_t>(code));
  }
  bool SawMaskedFrame() const { return maskedFromDoor_; }
  // Sends a client frame of its own, in between the screen's (from the test's thread).
  void SendFrame(const std::string& frame) { SendAll(socket_, frame); }
  // The tab closes: the TCP connection drops without a close frame.
  void DropConnection() { shutdown(socket_, SHUT_RDWR); }

 private:
  void Run() {
    while (true) {
      pollfd fds[3] = {{socket_, POLLIN, 0}, {mySide_, POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
      if (!buffer_.empty() && !Forward()) break;
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents != 0) break;
      char chunk[4096];
      if (fds[0].revents != 0) {
        const ssize_t n = read(socket_, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer_.append(chunk, static_cast<size_t>(n));
        if (!Forward()) break;
      }
      if (fds[1].revents != 0) {
        const ssize_t n = read(mySide_, chunk, sizeof chunk);
        if (n <= 0) break;
        SendAll(socket_, ClientFrame(kBinaryFrame, std::string(chunk, static_cast<size_t>(n))));
      }
    }
    // The screen sees the line end.
    shutdown(mySide_, SHUT_RDWR);
  }

  // The whole frames in buffer_ to the screen; false after a close frame.
  bool Forward() {
    ServerFrame frame;
    while (TakeServerFrame(buffer_, frame)) {
      if (frame.masked) maskedFromDoor_ = true;
      if (frame.opcode == kCloseFrame) {
        closeCode_ = frame.CloseCode();
        return false;
      }
      if (frame.opcode == kPingFrame) SendAll(socket_, ClientFrame(kPongFrame, frame.payload));
      if (frame.opcode > kBinaryFrame) continue;
      SendAll(mySide_, frame.payload);
      recent_ += frame.payload;
      if (answerProbe_ && recent_.find("\x1b[6n") != std::string::npos) {
        SendAll(socket_, ClientFrame(kBinaryFrame, "\x1b[1;2R"));
        answerProbe_ = false;
      }
      if (recent_.size() > 16) recent_.erase(0, recent_.size() - 16);
    }
    return true;
  }

  int socket_;
  std::string buffer_;
  bool answerProbe_;
  int screenSide_ = -1;
  int mySide_ = -1;
  int stopFds_[2] = {-1, -1};
  std::string recent_;
  std::atomic<int> closeCode_{-1};
  std::atomic<bool> maskedFromDoor_{false};
  std::thread thread_;
};

}  // namespace brenvix::testing
