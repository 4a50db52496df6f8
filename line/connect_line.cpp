// connect:HOST:PORT — dial out to a TCP service.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line/line_endpoint.h"
#include "text/run_error.h"

namespace brenvix {

// The caller owns the returned socket; failure to resolve or connect throws RunError instead.
LineEndpoint OpenConnectEndpoint(const LineSpec& spec) {
  std::string where = spec.host + ":" + std::to_string(spec.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is already digits, so no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(spec.port);
  int status = getaddrinfo(spec.host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) throw RunError("cannot connect to " + where + ": " + gai_strerror(status));
  int lastError = 0;
  int fd = -1;
  // Addresses are tried in resolver order; a failed one leaves fd at -1, which keeps the loop
  // going.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int result;
    do {
      result = connect(fd, a->ai_addr, a->ai_addrlen);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      // Saved before close(), which may overwrite errno.
      lastError = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  // With several addresses, the message gives only the last one's failure.
  if (fd < 0) throw RunError("cannot connect to " + where + ": " + std::strerror(lastError));
  int yes = 1;
  // Small writes such as single keystrokes go out without Nagle's delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  LineEndpoint endpoint;
  // One socket serves both directions; ReleaseEndpoint compares the two and closes it once.
  endpoint.readFd = endpoint.writeFd = fd;
  endpoint.description = "connected to " + where;
  endpoint.peer = SocketPeer(fd);
  return endpoint;
}

}  // namespace brenvix
