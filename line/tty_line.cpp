// tty:/dev/PATH — a real serial device; its modem-control lines are the emulated UART's.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "line/line_endpoint.h"
#include "line/line_terminal.h"
#include "text/run_error.h"

namespace brenvix {

bool TtySpeedFor(uint32_t rate, unsigned& speed) {
  static const std::pair<uint32_t, speed_t> kSpeeds[] = {
      {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
      {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
      {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
      {57600, B57600}, {115200, B115200}};
  for (auto [bps, constant] : kSpeeds) {
    if (bps == rate) {
      speed = constant;
      return true;
    }
  }
  return false;
}

LineEndpoint OpenTtyEndpoint(const LineSpec& spec) {
  unsigned speed = 0;
  if (!TtySpeedFor(spec.baud, speed)) {
    throw RunError("cannot open " + spec.device + ": the device has no rate of " +
                   std::to_string(spec.baud) + " bps");
  }
  int fd = open(spec.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::string why = errno == ENOENT ? "no such device" : std::strerror(errno);
    throw RunError("cannot open " + spec.device + ": " + why);
  }
  ioctl(fd, TIOCEXCL);  // nobody else may open the line while the visit has it
  // The modem lines are watched and driven by hand, so the kernel neither waits for carrier nor
  // drops DTR when the device closes (after a normal end the BBS keeps the caller).
  const bool taken = line_terminal::TakeRaw(fd, [speed](termios& settings) {
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(HUPCL | CRTSCTS);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
  });
  if (!taken) {
    const int error = errno;
    close(fd);
    if (error == ENOTTY) throw RunError("cannot open " + spec.device + ": not a serial device");
    throw RunError("cannot set up " + spec.device + ": " + std::strerror(error));
  }
  LineEndpoint endpoint;
  endpoint.readFd = endpoint.writeFd = fd;
  endpoint.rawTerminals[0] = fd;
  int lines = 0;
  endpoint.modemLines = ioctl(fd, TIOCMGET, &lines) == 0;
  endpoint.description = spec.device;
  return endpoint;
}

}  // namespace brenvix
