#pragma once
// The caller's line and DOSBox's COM1 joined byte for byte: a loopback port only DOSBox's own
// connection may use, and the bridge that runs until DOSBox ends, the caller hangs up or the
// door is told to stop.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brenvix {

struct LoopbackListener {
  int fd = -1;
  uint16_t port = 0;  // chosen by the kernel, so that two nodes never collide
};

// Listens on 127.0.0.1 at a port the kernel picks. Raises RunError when it cannot.
LoopbackListener OpenLoopbackListener();

// True when the far end of `connection` (a socket accepted on loopback) is a socket that
// process `pid` holds among its descriptors.
bool PeerBelongsTo(int connection, pid_t pid);

// What the door's waits watch besides the sockets: the caller's line, DOSBox's pidfd and the
// signals (SIGHUP, SIGTERM, SIGINT) as a signalfd.
struct DoorWatch {
  int lineIn = 0;
  int lineOut = 1;
  int pidFd = -1;
  int signalFd = -1;
};

enum class BridgeEnd {
  kDosBoxEnded,  // DOSBox has ended (what it sent last has been passed on)
  kHungUp,       // the caller's line is gone, or SIGHUP
  kStopped,      // SIGTERM or SIGINT: the host ends the visit
};

// Accepts connections until one comes from process `pid` (closing every other at once), then
// closes the listener. Nothing when the wait ended first; `end` says why.
std::optional<int> AcceptFrom(LoopbackListener& listener, pid_t pid, const DoorWatch& watch,
                              BridgeEnd& end);

// Passes bytes both ways, unchanged, until one of the ends. firstBytes go to DOSBox before any
// byte of the caller's.
BridgeEnd Bridge(int connection, const DoorWatch& watch, const std::string& firstBytes);

}  // namespace brenvix
