// fd:N and stdio — descriptors that the BBS hands over, already connected to the caller.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line/line_endpoint.h"
#include "line/line_terminal.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

int BorrowNonBlocking(int fd, const std::string& description) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    throw RunError("cannot use " + description + ": descriptor " + std::to_string(fd) + ": " +
                   std::strerror(errno));
  }
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // A launched program must not inherit the caller's descriptor behind our back.
  if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return flags;
}

bool IsSocket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

void CloseOrBlank(int fd) {
  if (fd < 0) return;
  if (fd <= 2) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, fd);
      close(null);
    }
  } else {
    close(fd);
  }
}

// A pty that a BBS or sshd gives the door as its standard streams starts cooked: the caller's
// keys would wait for Enter, come back twice and turn into signals. The door takes it raw.
void TakeTerminals(LineEndpoint& endpoint) {
  struct stat first {};
  int taken = 0;
  for (int fd : {endpoint.readFd, endpoint.writeFd}) {
    struct stat info {};
    if (isatty(fd) != 1 || fstat(fd, &info) != 0) continue;
    // The same pty on both streams: its settings were kept already, raw ones are not worth keeping.
    if (taken > 0 && info.st_rdev == first.st_rdev) continue;
    if (!line_terminal::TakeRaw(fd)) continue;
    if (taken == 0) first = info;
    endpoint.rawTerminals[taken++] = fd;
  }
}

}  // namespace

LineEndpoint OpenFdEndpoint(int readFd, int writeFd, const std::string& description) {
  LineEndpoint endpoint;
  endpoint.description = description;
  endpoint.savedReadFlags = BorrowNonBlocking(readFd, description);
  endpoint.readFd = readFd;
  if (writeFd != readFd) {
    try {
      endpoint.savedWriteFlags = BorrowNonBlocking(writeFd, description);
    } catch (...) {
      fcntl(readFd, F_SETFL, endpoint.savedReadFlags);
      throw;
    }
  }
  endpoint.writeFd = writeFd;
  // A socket the BBS or systemd handed over: who is on the other end, for the log and the sysop.
  endpoint.peer = SocketPeer(readFd);
  if (!endpoint.peer.empty()) endpoint.description += ", caller " + endpoint.peer;
  TakeTerminals(endpoint);
  return endpoint;
}

void ReleaseEndpoint(LineEndpoint& endpoint, bool hangUp) {
  if (endpoint.readFd < 0 && endpoint.writeFd < 0) return;
  for (int fd : {endpoint.readFd, endpoint.writeFd}) {
    if (hangUp && fd >= 0 && IsSocket(fd)) shutdown(fd, SHUT_RDWR);  // the caller sees it at once
  }
  for (int& fd : endpoint.rawTerminals) {
    if (fd >= 0) line_terminal::GiveBack(fd);
    fd = -1;
  }
  if (endpoint.savedReadFlags >= 0) fcntl(endpoint.readFd, F_SETFL, endpoint.savedReadFlags);
  if (endpoint.savedWriteFlags >= 0) fcntl(endpoint.writeFd, F_SETFL, endpoint.savedWriteFlags);
  CloseOrBlank(endpoint.readFd);
  if (endpoint.writeFd != endpoint.readFd) CloseOrBlank(endpoint.writeFd);
  endpoint.readFd = endpoint.writeFd = -1;
}

}  // namespace brenvix
