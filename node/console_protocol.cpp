/*
 * Packs and unpacks the messages and screen frames of the node console, and connects and writes to
 * its Unix socket. EncodeMessage and TakeMessage are a pair, as are EncodeFrame and DecodeFrame: a
 * change to one layout must be made on both sides.
 */
#include "node/console_protocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brenvix {

std::string EncodeMessage(char type, const std::string& payload) {
  std::string out;
  out.reserve(5 + payload.size());
  out.push_back(type);
  const auto length = static_cast<uint32_t>(payload.size());
  // The length goes out lowest byte first, whatever the machine's own order: 300 is sent as 2C 01
  // 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(length >> shift));
  out += payload;
  return out;
}

// Takes at most one message per call, so a buffer holding several needs repeated calls. On false
// the buffer is left as it was, to be completed by later bytes.
bool TakeMessage(std::string& buffer, char& type, std::string& payload, size_t limit) {
  if (buffer.size() < 5) return false;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    length |= static_cast<uint32_t>(static_cast<unsigned char>(buffer[1 + i])) << (8 * i);
  }
  // Checked before the payload has arrived, so an oversized message is refused without gathering
  // its bytes.
  if (length > limit)
    throw std::runtime_error("a console message of " + std::to_string(length) + " bytes");
  if (buffer.size() < 5 + static_cast<size_t>(length)) return false;
  type = buffer[0];
  payload = buffer.substr(5, length);
  buffer.erase(0, 5 + static_cast<size_t>(length));
  return true;
}

std::string EncodeFrame(const ScreenImage& image) {
  std::string out;
  out.reserve(kFramePayload);
  out.push_back(static_cast<char>(image.cursorRow));
  out.push_back(static_cast<char>(image.cursorColumn));
  for (const auto& row : image.cells) {
    for (const Cell& cell : row) {
      out.push_back(static_cast<char>(cell.ch));
      // Foreground in bits 0 to 3, background in 4 to 6, blink in 7: 14 on 1, blinking, is 0x9E.
      out.push_back(static_cast<char>((cell.foreground & 0x0F) | ((cell.background & 0x07) << 4) |
                                      (cell.blink ? 0x80 : 0)));
    }
  }
  return out;
}

bool DecodeFrame(const std::string& payload, ScreenImage& image) {
  if (payload.size() != kFramePayload) return false;
  const int row = static_cast<unsigned char>(payload[0]);
  const int column = static_cast<unsigned char>(payload[1]);
  // Tested before the image is touched, so a refused frame leaves it unchanged.
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return false;
  image.cursorRow = row;
  image.cursorColumn = column;
  size_t at = 2;
  for (auto& cells : image.cells) {
    for (Cell& cell : cells) {
      cell.ch = static_cast<uint8_t>(payload[at]);
      const auto attribute = static_cast<uint8_t>(payload[at + 1]);
      cell.foreground = attribute & 0x0F;
      cell.background = (attribute >> 4) & 0x07;
      cell.blink = (attribute & 0x80) != 0;
      at += 2;
    }
  }
  return true;
}

// The caller owns the descriptor returned and must close it; on -1 nothing stays open. why may be
// null.
int ConnectConsole(const std::filesystem::path& nodeDirectory, std::string* why) {
  const std::string path = (nodeDirectory / kConsoleSocketName).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path of exactly the array's size is refused too, as its closing zero would not fit.
  if (path.size() >= sizeof address.sun_path) {
    if (why) *why = "the path " + path + " is too long for a socket";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Taken before close, which may change errno.
    if (why) *why = std::string(std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

bool SendToConsole(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished reader into an error here instead of a SIGPIPE that could end
    // the process. One send may take only part, hence the loop.
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      // Some of the bytes may already have gone out by then.
      return false;
    }
  }
  return true;
}

}  // namespace brenvix
