#pragma once
// The host side of an open line: the descriptors its bytes travel on, and what it is. Each kind
// of line has its own opener (listen_line.cpp, connect_line.cpp, fd_line.cpp, tty_line.cpp).
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

#include "line/line_form.h"

namespace brenvix {

struct LineEndpoint {
  int readFd = -1;
  int writeFd = -1;         // the same descriptor as readFd for sockets and devices
  bool modemLines = false;  // a serial device with real DCD/CTS/DTR/RTS
  int savedReadFlags = -1;  // file status flags to give back to borrowed descriptors
  int savedWriteFlags = -1;
  // Terminals made raw for the visit (line_terminal.h), given back on release; -1 when none.
  int rawTerminals[2] = {-1, -1};
  std::string description;
  std::string peer;  // a socket's far end, "address:port"; "" where the line has none
};

// Binds, then blocks until ONE caller connects; onListening hears the bound port first.
LineEndpoint OpenListenEndpoint(const LineSpec& spec,
                                const std::function<void(uint16_t port)>& onListening);
LineEndpoint OpenConnectEndpoint(const LineSpec& spec);
// listen:'s parts, for the web gate that answers several browsers before one caller: the bound
// socket (RunError when it cannot be had), a peer's printable address, "HOST:PORT" of the line.
int BindListener(const LineSpec& spec, uint16_t& boundPort, int backlog = 1);
std::string PeerName(const sockaddr_storage& peer);
std::string ListenWhere(const LineSpec& spec);
// A descriptor the BBS handed over (fd:N), or the standard streams (stdio, fds injectable).
LineEndpoint OpenFdEndpoint(int readFd, int writeFd, const std::string& description);
LineEndpoint OpenTtyEndpoint(const LineSpec& spec);

// The far end of a network socket as "address:port", "" for any other descriptor.
std::string SocketPeer(int fd);

// Gives the descriptors back (flags restored) or closes them; a standard stream is pointed at
// /dev/null rather than closed, so that its number is never reused by something else. hangUp
// also ends a socket's connection for every holder; without it a connection that the BBS still
// holds stays up for the BBS, as a modem keeps a call while DTR stays raised.
void ReleaseEndpoint(LineEndpoint& endpoint, bool hangUp);

// For serial devices: the line speed constant for a rate, or false when the device has none.
bool TtySpeedFor(uint32_t rate, unsigned& speed);

}  // namespace brenvix
