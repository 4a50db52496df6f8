#pragma once
// A scripted viewer of a node's console socket, as `brenvix spy` is one: it keeps the newest
// frame and status the door sent, and types keys.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "node/console_protocol.h"
#include "node/node_status.h"
#include "pc/cp437.h"
#include "tests/line/line_test_support.h"

namespace brenvix::testing {

class ConsoleViewer {
 public:
  // Connects (waiting for the door to offer its socket) and asks to watch.
  explicit ConsoleViewer(const std::filesystem::path& node, char mode = kWatchMessage) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string why;
    while ((fd_ = ConnectConsole(node, &why)) < 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd_ >= 0) Send(EncodeMessage(mode, ""));
  }
  ~ConsoleViewer() {
    if (fd_ >= 0) close(fd_);
  }
  ConsoleViewer(const ConsoleViewer&) = delete;
  ConsoleViewer& operator=(const ConsoleViewer&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Ended() const { return ended_; }
  const ScreenImage& Frame() const { return frame_; }
  int Frames() const { return frames_; }
  const std::optional<NodeStatus>& Status() const { return status_; }
  // A launched program's screen as the door forwarded it: how often one began and ended, and
  // its bytes since the last beginning.
  int ProgramsBegun() const { return programsBegun_; }
  int ProgramsEnded() const { return programsEnded_; }
  const std::string& ProgramBytes() const { return programBytes_; }

  // One row (from 1) of the newest frame as the sysop's terminal draws it.
  std::string Row(int row) const {
    std::string text;
    for (const Cell& cell : frame_.cells[row - 1]) text += Cp437ToUtf8(cell.ch);
    return text;
  }
  bool RowHas(int row, const std::string& text) const {
    return Row(row).find(text) != std::string::npos;
  }
  bool Shows(const std::string& text) const {
    for (int row = 1; row <= kScreenRows; ++row) {
      if (RowHas(row, text)) return true;
    }
    return false;
  }

  void Key(const std::string& key) { Send(EncodeMessage(kKeyMessage, key)); }
  // A key typed at the launched program's screen.
  void ProgramKey(const std::string& key) { Send(EncodeMessage(kProgramKeyMessage, key)); }

  // Reads what the door sends until shown() holds, the door closes, or patience runs out.
  bool Until(const std::function<bool()>& shown,
             std::chrono::milliseconds patience = std::chrono::milliseconds(kPatience)) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!shown()) {
      if (ended_ || std::chrono::steady_clock::now() >= deadline) return shown();
      Receive(50);
    }
    return true;
  }

 private:
  void Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  void Receive(int ms) {
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, ms) <= 0) return;
    char chunk[8192];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
      return;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    char type = 0;
    std::string payload;
    while (TakeMessage(buffer_, type, payload, 1 << 16)) {
      if (type == kFrameMessage && DecodeFrame(payload, frame_)) ++frames_;
      if (type == kStatusMessage) status_ = DecodeNodeStatus(payload);
      if (type == kProgramBeginMessage) {
        ++programsBegun_;
        programBytes_.clear();
      }
      if (type == kProgramOutputMessage) programBytes_ += payload;
      if (type == kProgramEndMessage) ++programsEnded_;
    }
  }

  int fd_ = -1;
  bool ended_ = false;
  std::string buffer_;
  ScreenImage frame_;
  int frames_ = 0;
  std::optional<NodeStatus> status_;
  int programsBegun_ = 0;
  int programsEnded_ = 0;
  std::string programBytes_;
};

}  // namespace brenvix::testing
