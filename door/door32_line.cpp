#include "door/door32_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "data/drop_layout.h"
#include "pc/cp437.h"
#include "text/fileitems.h"
#include "text/run_error.h"

namespace brenvix {

namespace {

[[noreturn]] void Fault(const LineSpec&, const std::string& why) { throw RunError(why); }

// The file's own text in a fault line: every byte as its glyph, so none reaches a log or a
// terminal raw.
std::string Quoted(const Text& text) { return "\"" + Cp437TextToUtf8(text) + "\""; }

// A caller's line is a connected stream socket: one that listens, or was never connected, has
// nobody on it and would hold the node for nothing.
void RefuseSocketWithoutCaller(const LineSpec& spec, int fd) {
  const std::string which = "descriptor " + std::to_string(fd) + " (line 2)";
  int listening = 0;
  socklen_t length = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0) {
    Fault(spec, which + " is a listening socket, not a caller's connection");
  }
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    Fault(spec, which + " is a socket with no caller on it (" + std::strerror(errno) + ")");
  }
}

// The handle line as a descriptor number, or -1.
int DescriptorNumber(const Text& line) {
  std::size_t start = line.find_first_not_of(' ');
  std::size_t end = line.find_last_not_of(' ');
  if (start == Text::npos || end - start + 1 > 10) return -1;
  long long number = 0;
  for (std::size_t i = start; i <= end; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    number = number * 10 + (line[i] - '0');
  }
  return number > INT_MAX ? -1 : static_cast<int>(number);
}

std::string ReadDropFileBytes(const LineSpec& spec) {
  const int fd = open(spec.dropFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fault(spec, std::string("cannot read it: ") + std::strerror(errno));
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      Fault(spec, std::string("cannot read it: ") + std::strerror(error));
    }
    if (n == 0 || bytes.size() > 65536) break;  // the two lines we need are near the start
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

}  // namespace

LineSpec ResolveDoor32Line(const LineSpec& spec) {
  TextFileBuffer file{ReadDropFileBytes(spec), 0};
  const Text commTypeLine = AtEnd(file) ? Text() : ReadLine(file);
  if (AtEnd(file)) {
    const bool lfOnly =
        file.bytes.find('\n') != std::string::npos && file.bytes.find('\r') == std::string::npos;
    Fault(spec, lfOnly ? "its lines end with LF alone; write them with CR LF"
                       : "it holds no handle on line 2");
  }
  const Text handleLine = ReadLine(file);

  LineSpec line;
  line.text = spec.text;
  line.baud = spec.baud;
  switch (ReadDoor32CommType(commTypeLine)) {
    case Door32CommType::kLocal:
    case Door32CommType::kSerial:
      return line;  // nothing to plug in: local, or a serial port the sysop names with tty:
    case Door32CommType::kTelnet:
      break;
    case Door32CommType::kUnknown:
      Fault(spec, "comm type " + Quoted(commTypeLine) + " on line 1 is none of 0, 1 and 2");
  }
  const int fd = DescriptorNumber(handleLine);
  if (fd < 0)
    Fault(spec, "the handle " + Quoted(handleLine) + " on line 2 is no descriptor number");
  if (fcntl(fd, F_GETFD) < 0) {
    Fault(spec, "descriptor " + std::to_string(fd) + " (line 2) is not open in this process");
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    Fault(spec, "descriptor " + std::to_string(fd) + " (line 2) is no socket");
  }
  RefuseSocketWithoutCaller(spec, fd);
  line.kind = LineKind::kFd;
  line.fd = fd;
  line.telnet = spec.telnet;
  // The options written after door32: go with the socket it names.
  line.charset = spec.charset;
  line.charsetGiven = spec.charsetGiven;
  line.delAsBackspace = spec.delAsBackspace;
  line.idleMinutes = spec.idleMinutes;
  line.idleGiven = spec.idleGiven;
  return line;
}

DoorOptions ResolveDoor32Lines(const DoorOptions& options) {
  DoorOptions resolved = options;
  for (size_t n = 0; n < resolved.com.size(); ++n) {
    if (options.com[n].kind != LineKind::kDoor32) continue;
    try {
      resolved.com[n] = ResolveDoor32Line(options.com[n]);
    } catch (const std::exception& e) {
      throw RunError("--com" + std::to_string(n + 1) + " " + options.com[n].text + ": " + e.what());
    }
  }
  return resolved;
}

}  // namespace brenvix
