#include "door/dos_bridge.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "text/run_error.h"

namespace brenvix {
namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;

// The end a signal read from the signalfd stands for.
BridgeEnd SignalEnd(int signalFd) {
  signalfd_siginfo info{};
  if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    return BridgeEnd::kStopped;
  }
  return info.ssi_signo == SIGHUP ? BridgeEnd::kHungUp : BridgeEnd::kStopped;
}

bool HungUp(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// The inode of the socket at local address `local` talking to `remote`, from the kernel's table
// of TCP sockets; 0 when there is none.
unsigned long SocketInode(const sockaddr_in& local, const sockaddr_in& remote) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localText, remoteText, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    unsigned int localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0;
    if (std::sscanf(localText.c_str(), "%X:%X", &localAddress, &localPort) != 2 ||
        std::sscanf(remoteText.c_str(), "%X:%X", &remoteAddress, &remotePort) != 2) {
      continue;
    }
    // The kernel prints the address as the 32 bits stored, the port in host order.
    if (localAddress == local.sin_addr.s_addr && localPort == ntohs(local.sin_port) &&
        remoteAddress == remote.sin_addr.s_addr && remotePort == ntohs(remote.sin_port)) {
      return inode;
    }
  }
  return 0;
}

bool HoldsSocket(pid_t pid, unsigned long inode) {
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(directory.c_str());
  if (fds == nullptr) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char target[64] = {};
    const std::string link = directory + "/" + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && wanted == std::string(target, static_cast<std::size_t>(n))) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

}  // namespace

LoopbackListener OpenLoopbackListener() {
  LoopbackListener listener;
  listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener.fd < 0) throw RunError(std::string("no socket for DOSBox: ") + strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the kernel's choice
  socklen_t length = sizeof address;
  if (bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.fd, 1) != 0 ||
      getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = strerror(errno);
    close(listener.fd);
    throw RunError("no loopback port for DOSBox: " + reason);
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

bool PeerBelongsTo(int connection, pid_t pid) {
  sockaddr_in ours{}, theirs{};
  socklen_t length = sizeof ours;
  if (getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return false;
  length = sizeof theirs;
  if (getpeername(connection, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return false;
  // Their socket is the one whose local end is our peer and whose far end is us.
  const unsigned long inode = SocketInode(theirs, ours);
  return inode != 0 && HoldsSocket(pid, inode);
}

std::optional<int> AcceptFrom(LoopbackListener& listener, pid_t pid, const DoorWatch& watch,
                              BridgeEnd& end) {
  while (true) {
    // The caller's keys wait in the line until the bridge stands: only a hang-up is heard here.
    pollfd fds[] = {{listener.fd, POLLIN, 0},
                    {watch.lineIn, 0, 0},
                    {watch.pidFd, POLLIN, 0},
                    {watch.signalFd, POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      end = BridgeEnd::kStopped;
      return std::nullopt;
    }
    if (fds[3].revents & POLLIN) {
      end = SignalEnd(watch.signalFd);
      return std::nullopt;
    }
    if (HungUp(fds[1].revents)) {
      end = BridgeEnd::kHungUp;
      return std::nullopt;
    }
    if (fds[2].revents & POLLIN) {
      end = BridgeEnd::kDosBoxEnded;
      return std::nullopt;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int connection = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) continue;
    if (PeerBelongsTo(connection, pid)) {
      close(listener.fd);
      listener.fd = -1;
      return connection;
    }
    close(connection);  // somebody else on this host: not the door's line
  }
}

namespace {

// One direction of the bridge: bytes read from `from`, held, written to `to`.
struct Lane {
  int from;
  int to;
  std::string held;
  bool ended = false;  // `from` has reached its end
};

// Writes what the lane holds as far as `to` takes it. False when `to` is gone.
bool Flush(Lane& lane) {
  while (!lane.held.empty()) {
    ssize_t n = write(lane.to, lane.held.data(), lane.held.size());
    if (n > 0) {
      lane.held.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;
  }
  return true;
}

// Reads what `from` has. False at its end (or when it failed).
bool Fill(Lane& lane) {
  char buffer[4096];
  ssize_t n = read(lane.from, buffer, sizeof buffer);
  if (n > 0) {
    lane.held.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

short Wants(const Lane& lane) {
  return lane.ended || lane.held.size() >= kBufferLimit ? 0 : POLLIN;
}

// After DOSBox has ended: what it sent last still goes to the caller, as long as the line takes it.
BridgeEnd PassOnTheRest(Lane& toCaller, const DoorWatch& watch) {
  // DOSBox's end closed its socket: everything it sent is in ours, up to the end of the stream.
  while (!toCaller.ended) {
    char buffer[4096];
    ssize_t n = read(toCaller.from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    toCaller.held.append(buffer, static_cast<std::size_t>(n));
  }
  while (!toCaller.held.empty()) {
    pollfd fds[] = {{watch.lineOut, POLLOUT, 0}, {watch.signalFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) return SignalEnd(watch.signalFd);
    if (HungUp(fds[0].revents) || !Flush(toCaller)) return BridgeEnd::kHungUp;
  }
  return BridgeEnd::kDosBoxEnded;
}

}  // namespace

BridgeEnd Bridge(int connection, const DoorWatch& watch, const std::string& firstBytes) {
  Lane toDos{watch.lineIn, connection, firstBytes};
  Lane toCaller{connection, watch.lineOut, ""};
  while (true) {
    // Once DOSBox has closed its end, only its exit is waited for.
    const bool dosOpen = !toCaller.ended;
    pollfd fds[] = {{watch.lineIn, Wants(toDos), 0},
                    {dosOpen ? connection : -1,
                     static_cast<short>(Wants(toCaller) | (toDos.held.empty() ? 0 : POLLOUT)), 0},
                    {watch.lineOut, static_cast<short>(toCaller.held.empty() ? 0 : POLLOUT), 0},
                    {watch.pidFd, POLLIN, 0},
                    {watch.signalFd, POLLIN, 0}};
    if (poll(fds, 5, -1) < 0) {
      if (errno == EINTR) continue;
      return BridgeEnd::kStopped;
    }
    if (fds[4].revents & POLLIN) return SignalEnd(watch.signalFd);
    if (fds[3].revents & POLLIN) return PassOnTheRest(toCaller, watch);
    if (fds[0].revents & POLLIN) {
      if (!Fill(toDos)) return BridgeEnd::kHungUp;
    } else if (HungUp(fds[0].revents) || HungUp(fds[2].revents)) {
      return BridgeEnd::kHungUp;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      // DOSBox closed COM1 (or is going): wait for its end, keeping what it sent.
      if (!Fill(toCaller)) toCaller.ended = true;
    }
    if (toCaller.ended) toDos.held.clear();                        // nobody reads it any more
    if (!toDos.held.empty() && !Flush(toDos)) toDos.held.clear();  // DOSBox is going
    if (!toCaller.held.empty() && !Flush(toCaller)) return BridgeEnd::kHungUp;
  }
}

}  // namespace brenvix
