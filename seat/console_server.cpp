#include "seat/console_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "node/console_protocol.h"

namespace brenvix {

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(33);  // at most ~30 frames a second
constexpr size_t kMaxViewers = 16;
constexpr size_t kViewerMessageLimit = 16;  // a key is two bytes
constexpr size_t kViewerInputLimit = 4096;  // unread typing beyond this: the viewer is dropped
// A viewer says what it wants at once; a connection that says nothing would hold a slot forever.
constexpr auto kFirstMessageLimit = std::chrono::seconds(3);
// A program's bytes not yet sent to a viewer beyond this: that viewer starts again (a blank
// screen, then what comes next); no viewer's reading holds the program or grows the door.
constexpr size_t kViewerStreamLimit = 256 * 1024;

void Bump(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

}  // namespace

struct ConsoleServer::Impl {
  ConsoleServerSetup setup;
  std::filesystem::path socketPath;
  int listenFd = -1;
  int eventFd = -1;
  int watcher = 0;
  std::thread thread;

  std::mutex mutex;  // guards what other threads hand over
  bool stop = false;
  NodeStatus status;
  uint64_t statusVersion = 1;   // every viewer gets the status, even one never published
  std::string programMessages;  // a launched program's messages not yet given to the viewers
  bool programRunning = false;
  std::atomic<int> watching{0};  // viewers in watch mode: the thread's count, read by any

  enum class Mode { kUnsaid, kWatch, kQuery };
  struct Viewer {
    int fd = -1;
    Mode mode = Mode::kUnsaid;
    std::chrono::steady_clock::time_point connected{};
    std::string out;         // the rest of the message being sent; one message at most
    std::string in;          // the viewer's bytes not yet a whole message
    uint64_t frameSent = 0;  // the generation of the last frame queued for it
    uint64_t statusSent = 0;
    bool gotFrame = false;
    std::string stream;  // a launched program's messages not yet sent
  };
  std::list<Viewer> viewers;  // the thread's own
  std::string frame;          // the newest encoded frame
  uint64_t frameGeneration = 0;
  bool haveFrame = false;
  std::chrono::steady_clock::time_point lastFrame{};

  void Log(const std::string& event) {
    if (setup.log) setup.log(event);
  }
  void Run();
  int RefreshFrame();
  bool WaitAndRead(std::vector<pollfd>& watched, int waitMs);
  std::list<Viewer>::iterator Drop(std::list<Viewer>::iterator viewer);
  void Accept();
  bool ReadFrom(Viewer& viewer);
  int DropSilent(int waitMs);
  bool WriteTo(Viewer& viewer, uint64_t version, const std::string& statusText);
  void QueueProgram(std::string messages);
  void Queue(Viewer& viewer, const std::string& messages);
  void ProgramMessage(char type, const char* bytes, size_t size);
};

std::unique_ptr<ConsoleServer> ConsoleServer::Open(ConsoleServerSetup setup, std::string* why) {
  auto impl = std::make_unique<Impl>();
  impl->socketPath = setup.nodeDirectory / kConsoleSocketName;
  impl->setup = std::move(setup);
  const std::string path = impl->socketPath.string();
  auto fail = [&](const std::string& reason) -> std::unique_ptr<ConsoleServer> {
    if (why) *why = reason;
    if (impl->listenFd >= 0) close(impl->listenFd);
    if (impl->eventFd >= 0) close(impl->eventFd);
    return nullptr;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return fail("the path " + path + " is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // A socket left by a door that died is removed; one that answers belongs to a live door.
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return fail(path + " exists and is no socket");
    std::string ignored;
    const int probe = ConnectConsole(impl->setup.nodeDirectory, &ignored);
    if (probe >= 0) {
      close(probe);
      return fail("another door answers on " + path);
    }
    if (unlink(path.c_str()) != 0)
      return fail("cannot remove the old " + path + ": " + std::strerror(errno));
  }

  impl->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return fail(std::strerror(errno));
  // The socket is made owner-only from its first moment: nobody else may connect in between.
  const mode_t oldMask = umask(0077);
  const int bound =
      bind(impl->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindErrno = errno;
  umask(oldMask);
  if (bound != 0) return fail("cannot make " + path + ": " + std::strerror(bindErrno));
  if (chmod(path.c_str(), 0600) != 0 || listen(impl->listenFd, 8) != 0) {
    const std::string reason = std::strerror(errno);
    unlink(path.c_str());
    return fail("cannot listen on " + path + ": " + reason);
  }
  impl->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->eventFd < 0) {
    const std::string reason = std::strerror(errno);
    unlink(path.c_str());
    return fail(reason);
  }
  Impl* raw = impl.get();
  impl->watcher = impl->setup.video->AddWatcher([raw] { Bump(raw->eventFd); });
  impl->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<ConsoleServer>(new ConsoleServer(std::move(impl)));
}

ConsoleServer::ConsoleServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConsoleServer::~ConsoleServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  Bump(impl_->eventFd);
  impl_->thread.join();
  impl_->setup.video->RemoveWatcher(impl_->watcher);
  for (auto& viewer : impl_->viewers) close(viewer.fd);
  unlink(impl_->socketPath.c_str());
  close(impl_->listenFd);
  close(impl_->eventFd);
}

void ConsoleServer::Publish(const NodeStatus& status) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->status == status) return;
    impl_->status = status;
    ++impl_->statusVersion;
  }
  Bump(impl_->eventFd);
}

const std::filesystem::path& ConsoleServer::SocketPath() const { return impl_->socketPath; }

bool ConsoleServer::Watched() const { return impl_->watching.load(std::memory_order_relaxed) > 0; }

void ConsoleServer::ProgramBegins() { impl_->ProgramMessage(kProgramBeginMessage, nullptr, 0); }

void ConsoleServer::ProgramOutput(const char* bytes, size_t size) {
  if (size == 0 || !Watched()) return;
  impl_->ProgramMessage(kProgramOutputMessage, bytes, size);
}

void ConsoleServer::ProgramEnds() { impl_->ProgramMessage(kProgramEndMessage, nullptr, 0); }

void ConsoleServer::Impl::ProgramMessage(char type, const char* bytes, size_t size) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex);
    if (type != kProgramOutputMessage) programRunning = type == kProgramBeginMessage;
    // The thread hands these on at once; a backlog this big means it cannot keep up.
    if (type == kProgramOutputMessage && programMessages.size() >= kViewerStreamLimit) return;
    wasEmpty = programMessages.empty();
    programMessages += EncodeMessage(type, std::string(bytes == nullptr ? "" : bytes, size));
  }
  if (wasEmpty) Bump(eventFd);
}

void ConsoleServer::Impl::Queue(Viewer& viewer, const std::string& messages) {
  if (viewer.stream.size() + messages.size() > kViewerStreamLimit) {
    viewer.stream = EncodeMessage(kProgramBeginMessage, "");
    return;
  }
  viewer.stream += messages;
}

void ConsoleServer::Impl::QueueProgram(std::string messages) {
  if (messages.empty()) return;
  for (auto& viewer : viewers) {
    if (viewer.mode == Mode::kWatch) Queue(viewer, messages);
  }
}

void ConsoleServer::Impl::Accept() {
  for (;;) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The socket's mode keeps others out; the peer's own user is checked as well, in case the
    // mode was widened by hand.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != geteuid() && peer.uid != 0)) {
      Log("console: refused a viewer of user " + std::to_string(peer.uid));
      close(fd);
      continue;
    }
    if (viewers.size() >= kMaxViewers) {
      Log("console: refused a viewer, " + std::to_string(kMaxViewers) + " already watch");
      close(fd);
      continue;
    }
    Viewer viewer;
    viewer.fd = fd;
    viewer.connected = std::chrono::steady_clock::now();
    viewers.push_back(std::move(viewer));
  }
}

// Drops the connections that have not said what they want in time; the wait (ms, -1 for none)
// shortened to the next such limit.
int ConsoleServer::Impl::DropSilent(int waitMs) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = viewers.begin(); it != viewers.end();) {
    if (it->mode != Mode::kUnsaid) {
      ++it;
      continue;
    }
    const auto left = it->connected + kFirstMessageLimit - now;
    if (left <= std::chrono::steady_clock::duration::zero()) {
      close(it->fd);
      Log("console: dropped a connection that said nothing for " +
          std::to_string(kFirstMessageLimit.count()) + " s");
      it = viewers.erase(it);
      continue;
    }
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
    ++it;
  }
  return waitMs;
}

bool ConsoleServer::Impl::ReadFrom(Viewer& viewer) {
  char buffer[512];
  for (;;) {
    const ssize_t n = read(viewer.fd, buffer, sizeof buffer);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    viewer.in.append(buffer, static_cast<size_t>(n));
    if (viewer.in.size() > kViewerInputLimit) return false;
    char type = 0;
    std::string payload;
    try {
      while (TakeMessage(viewer.in, type, payload, kViewerMessageLimit)) {
        if (viewer.mode == Mode::kUnsaid) {
          if (type == kWatchMessage) {
            viewer.mode = Mode::kWatch;
            watching.fetch_add(1, std::memory_order_relaxed);
            Log("console: a viewer attached");
            std::lock_guard lock(mutex);
            // A program already running: the viewer draws what it sends from now on.
            if (programRunning) viewer.stream = EncodeMessage(kProgramBeginMessage, "");
          } else if (type == kQueryMessage) {
            viewer.mode = Mode::kQuery;
          } else {
            return false;
          }
        } else if (viewer.mode != Mode::kWatch || payload.empty()) {
          continue;
        } else if (type == kKeyMessage && setup.onKey) {
          setup.onKey(payload);
        } else if (type == kProgramKeyMessage && setup.onProgramKey) {
          setup.onProgramKey(payload);
        }
      }
    } catch (const std::exception&) {
      return false;
    }
  }
}

bool ConsoleServer::Impl::WriteTo(Viewer& viewer, uint64_t version, const std::string& statusText) {
  if (viewer.mode == Mode::kUnsaid) return true;
  for (;;) {
    if (viewer.out.empty()) {
      if (viewer.mode == Mode::kQuery && viewer.statusSent != 0) return false;  // answered
      // The status first (a node list reads it and leaves), a program's stream, then the
      // newest frame.
      if (viewer.statusSent != version) {
        viewer.out = EncodeMessage(kStatusMessage, statusText);
        viewer.statusSent = version;
      } else if (viewer.mode == Mode::kWatch && !viewer.stream.empty()) {
        viewer.out.swap(viewer.stream);
      } else if (viewer.mode == Mode::kWatch && haveFrame &&
                 (!viewer.gotFrame || viewer.frameSent != frameGeneration)) {
        viewer.out = frame;
        viewer.frameSent = frameGeneration;
        viewer.gotFrame = true;
      } else {
        return true;
      }
    }
    const ssize_t n = send(viewer.fd, viewer.out.data(), viewer.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      viewer.out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void ConsoleServer::Impl::Run() {
  std::vector<pollfd> watched;
  for (;;) {
    uint64_t version = 0;
    std::string statusText;
    std::string program;
    {
      std::lock_guard lock(mutex);
      if (stop) return;
      version = statusVersion;
      statusText = EncodeNodeStatus(status);
      program.swap(programMessages);
    }
    QueueProgram(std::move(program));
    int waitMs = viewers.empty() ? -1 : RefreshFrame();
    for (auto it = viewers.begin(); it != viewers.end();) {
      it = WriteTo(*it, version, statusText) ? std::next(it) : Drop(it);
    }
    waitMs = DropSilent(waitMs);
    if (!WaitAndRead(watched, waitMs)) return;
  }
}

// A new frame when the screen changed, at most one an interval. Answers how long the loop may
// wait (ms, -1 for as long as nothing happens): until the interval is over, or not at all when
// the screen changed while it was being watched.
int ConsoleServer::Impl::RefreshFrame() {
  int waitMs = -1;
  const uint64_t now = setup.video->Generation();
  if (!haveFrame || now != frameGeneration) {
    const auto since = std::chrono::steady_clock::now() - lastFrame;
    if (since >= kFrameInterval) {
      uint64_t generation = 0;
      const ScreenImage image = setup.video->Snapshot(generation);
      frame = EncodeMessage(kFrameMessage, EncodeFrame(image));
      frameGeneration = generation;
      haveFrame = true;
      lastFrame = std::chrono::steady_clock::now();
    } else {
      waitMs = static_cast<int>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(kFrameInterval - since)
                       .count()) +
               1;
    }
  }
  if (waitMs < 0 && setup.video->Arm(watcher, frameGeneration)) waitMs = 0;
  return waitMs;
}

// Sleeps until the wake-up, a viewer or a new connection has something (or the wait is over),
// then takes it: viewers' messages, gone viewers, new connections. False when poll fails.
bool ConsoleServer::Impl::WaitAndRead(std::vector<pollfd>& watched, int waitMs) {
  watched.clear();
  watched.push_back({eventFd, POLLIN, 0});
  watched.push_back({listenFd, POLLIN, 0});
  for (const auto& viewer : viewers) {
    watched.push_back(
        {viewer.fd, static_cast<short>(POLLIN | (viewer.out.empty() ? 0 : POLLOUT)), 0});
  }
  if (poll(watched.data(), watched.size(), waitMs) < 0 && errno != EINTR) return false;
  if (watched[0].revents & POLLIN) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(eventFd, &count, sizeof count);
  }
  size_t index = 2;
  for (auto it = viewers.begin(); it != viewers.end(); ++index) {
    const short events = index < watched.size() ? watched[index].revents : 0;
    bool keep = true;
    if (events & (POLLIN | POLLHUP | POLLERR)) keep = ReadFrom(*it);
    it = keep ? std::next(it) : Drop(it);
  }
  if (watched[1].revents & POLLIN) Accept();
  return true;
}

std::list<ConsoleServer::Impl::Viewer>::iterator ConsoleServer::Impl::Drop(
    std::list<Viewer>::iterator viewer) {
  close(viewer->fd);
  if (viewer->mode == Mode::kWatch) {
    Log("console: a viewer went away");
    watching.fetch_sub(1, std::memory_order_relaxed);
  }
  return viewers.erase(viewer);
}

}  // namespace brenvix
