// listen:HOST:PORT — one caller, accepted before the visit starts.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line/line_endpoint.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

std::string Where(const LineSpec& spec) {
  return (spec.host.empty() ? std::string("*") : spec.host) + ":" + std::to_string(spec.port);
}

}  // namespace

// Returns a listening descriptor the caller must close, or throws RunError with nothing left open.
// boundPort is the port really bound, which differs from spec.port when that is 0 and the kernel
// picks one.
int BindListener(const LineSpec& spec, uint16_t& boundPort, int backlog) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With AI_PASSIVE, a null host resolves to the wildcard address, which Where shows as "*".
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(spec.port);
  int status =
      getaddrinfo(spec.host.empty() ? nullptr : spec.host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    throw RunError("cannot listen on " + Where(spec) + ": " + gai_strerror(status));
  }
  int lastError = 0;
  int listener = -1;
  // Addresses are tried in resolver order until one both binds and listens; the rest are left
  // alone. A failure is only remembered, so one unusable address family does not end the search.
  for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int yes = 1;
    // Without this, bind could fail with EADDRINUSE while connections of an earlier run on the
    // port linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, backlog) == 0) {
      listener = fd;
    } else {
      // Read before close, which may overwrite errno.
      lastError = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listener < 0) {
    std::string why = lastError == EADDRINUSE ? "the port is in use" : std::strerror(lastError);
    throw RunError("cannot listen on " + Where(spec) + ": " + why);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  boundPort = bound.ss_family == AF_INET6
                  ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return listener;
}

// The numeric flags avoid a name lookup that could stall the line; "?" stays for a part that
// cannot be told.
std::string PeerName(const sockaddr_storage& peer) {
  char host[NI_MAXHOST] = "?", service[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host, service,
              sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(host) + ":" + service;
}

std::string ListenWhere(const LineSpec& spec) { return Where(spec); }

// Empty when fd is no connected socket or its family is not IP, such as a Unix socket.
std::string SocketPeer(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return {};
  return PeerName(peer);
}

LineEndpoint OpenListenEndpoint(const LineSpec& spec,
                                const std::function<void(uint16_t port)>& onListening) {
  uint16_t port = 0;
  int listener = BindListener(spec, port);
  // Told before the blocking accept, since only now is the real port known and open to callers.
  if (onListening) onListening(port);
  sockaddr_storage peer{};
  int caller = -1;
  while (caller < 0) {
    // accept4 overwrites length with the address size, so it is set afresh on each try.
    socklen_t length = sizeof peer;
    caller = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    // A signal, or a caller who hung up while still queued, is no reason to stop waiting; any
    // other error ends the wait.
    if (caller < 0 && errno != EINTR && errno != ECONNABORTED) {
      int error = errno;
      close(listener);
      throw RunError("cannot accept a caller on " + Where(spec) + ": " + std::strerror(error));
    }
  }
  close(listener);  // one caller per visit: nobody else may connect
  int yes = 1;
  // Small writes such as echoed keys go out at once instead of waiting for earlier data to be
  // acknowledged.
  setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  LineEndpoint endpoint;
  endpoint.readFd = endpoint.writeFd = caller;
  endpoint.peer = PeerName(peer);
  endpoint.description = "caller " + endpoint.peer + " on " + Where(spec);
  return endpoint;
}

}  // namespace brenvix
