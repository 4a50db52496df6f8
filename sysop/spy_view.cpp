#include "sysop/spy_view.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "node/console_protocol.h"
#include "node/node_status.h"
#include "pc/keyboard.h"
#include "sysop/program_screen.h"

namespace brenvix {

namespace {

// What the spy shows: the PC's screen as the door's frames bring it, or a launched program's
// screen as its bytes draw it. The door's socket is read on one thread, keys come on the
// terminal's: the mutex keeps the two screens and the choice between them.
class SpyView {
 public:
  SpyView(int fd, VideoMemory& video, TerminalConsole& terminal)
      : fd_(fd), video_(video), terminal_(terminal) {}

  void Take(char type, const std::string& payload);
  // A key at the sysop's terminal, but Ctrl-]: F2 switches, the rest go to the door.
  void Key(const std::string& key);

 private:
  void Show();  // with mutex_ held
  void ShowRow();

  int fd_;
  VideoMemory& video_;
  TerminalConsole& terminal_;
  std::mutex mutex_;
  ScreenImage pcScreen_;
  ProgramScreen programScreen_;
  bool programRuns_ = false;
  bool programShown_ = false;
  std::optional<NodeStatus> status_;
  std::mutex sending_;
};

void SpyView::Take(char type, const std::string& payload) {
  std::lock_guard lock(mutex_);
  if (type == kFrameMessage) {
    ScreenImage image;
    if (DecodeFrame(payload, image)) pcScreen_ = image;
  } else if (type == kStatusMessage) {
    if (auto status = DecodeNodeStatus(payload)) status_ = status;
  } else if (type == kProgramBeginMessage) {
    programScreen_.Reset();
    programRuns_ = programShown_ = true;  // what the sysop came to see
  } else if (type == kProgramOutputMessage) {
    programScreen_.Feed(payload);
  } else if (type == kProgramEndMessage) {
    programRuns_ = programShown_ = false;
  } else {
    return;
  }
  Show();
}

void SpyView::Key(const std::string& key) {
  if (key.size() == 2 && key[0] == '\0' && key[1] == kSpySwitchScan) {
    std::lock_guard lock(mutex_);
    if (programRuns_) programShown_ = !programShown_;
    Show();
    return;
  }
  bool toProgram = false;
  {
    std::lock_guard lock(mutex_);
    toProgram = programShown_;
  }
  std::lock_guard lock(sending_);
  SendToConsole(fd_, EncodeMessage(toProgram ? kProgramKeyMessage : kKeyMessage, key));
}

void SpyView::Show() {
  const ScreenImage image = programShown_ ? programScreen_.Image() : pcScreen_;
  video_.Update([&](ScreenImage& shown) { shown = image; });
  std::string row;
  if (status_) {
    row = StatusRowText(*status_, static_cast<int64_t>(std::time(nullptr)));
    if (!status_->peer.empty()) row = " " + status_->peer + " |" + row;
  }
  if (programRuns_)
    row = (programShown_ ? " program | F2 PC screen |" : " PC | F2 program |") + row;
  terminal_.SetStatusRow(row + (row.size() + 14 <= kScreenColumns ? "  Ctrl-] leave" : ""));
}

// Shows what the door sends until its visit ends (true) or the sysop leaves (false).
bool ShowDoor(int fd, int leave, SpyView& view) {
  std::string buffer;
  for (;;) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {leave, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (watched[1].revents & POLLIN) return false;
    char chunk[8192];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    buffer.append(chunk, static_cast<size_t>(n));
    char type = 0;
    std::string payload;
    try {
      while (TakeMessage(buffer, type, payload, kDoorMessageLimit)) view.Take(type, payload);
    } catch (const std::exception&) {
      return true;
    }
  }
}

}  // namespace

int WatchNode(const std::filesystem::path& nodeDirectory, TerminalFiles files) {
  std::string why;
  const int fd = ConnectConsole(nodeDirectory, &why);
  if (fd < 0) {
    std::cerr << "brenvix: no door answers on " << nodeDirectory.string() << " (" << why << ")\n";
    return 1;
  }
  if (!SendToConsole(fd, EncodeMessage(kWatchMessage, ""))) {
    std::cerr << "brenvix: the door on " << nodeDirectory.string() << " went away\n";
    close(fd);
    return 1;
  }
  const int leave = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  VideoMemory video;
  Keyboard unused;
  TerminalConsole terminal(files);
  SpyView view(fd, video, terminal);
  terminal.SetCropNotice(true);
  // Every key goes to the door, which takes its sysop keys itself; Ctrl-] and F2 stay here.
  terminal.SetKeyFilter([&](const std::string& key) {
    if (key.size() == 1 && key[0] == kSpyDetachKey) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(leave, &one, sizeof one);
      return true;
    }
    view.Key(key);
    return true;
  });
  try {
    terminal.Start(video, unused);
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    close(fd);
    close(leave);
    return 1;
  }
  terminal.SetStatusRow(" Ctrl-] leave");

  const bool ended = ShowDoor(fd, leave, view);
  terminal.Stop();  // no key comes after this
  close(fd);
  close(leave);
  std::cerr << "brenvix: " << (ended ? "the visit on " : "left ") << nodeDirectory.string()
            << (ended ? " has ended" : "; the visit goes on") << "\n";
  return 0;
}

}  // namespace brenvix
