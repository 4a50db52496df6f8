#pragma once
// WebSocket frames as a browser writes and reads them (RFC 6455), built by hand so that tests and
// benchmarks can send any frame at all, malformed ones too: masked or not, any length field, with
// or without FIN; and the HTTP upgrade request. Written from the RFC itself, not with the library
// the door uses. Header only.
#include <cstdint>
#include <string>

namespace brenvix::testing {

// RFC 6455's own example key; its accept value is known.
inline const std::string kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline const std::string kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

inline std::string UpgradeRequest(const std::string& extra = "", const std::string& version = "13",
                                  const std::string& path = "/") {
  return "GET " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: " +
         kSampleKey + "\r\nSec-WebSocket-Version: " + version + "\r\n" + extra + "\r\n";
}

inline std::string PageRequest(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

enum Opcode : uint8_t {
  kContinuation = 0x0,
  kTextFrame = 0x1,
  kBinaryFrame = 0x2,
  kCloseFrame = 0x8,
  kPingFrame = 0x9,
  kPongFrame = 0xA
};

// A frame's head as a client writes it: length in the shortest form unless forced to 64 bits.
inline std::string FrameHead(uint8_t opcode, uint64_t length, bool fin = true, bool masked = true) {
  std::string head(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask = masked ? '\x80' : 0;
  if (length < 126) {
    head += static_cast<char>(mask | static_cast<char>(length));
  } else if (length <= 0xffff) {
    head += static_cast<char>(mask | 126);
    head += static_cast<char>(length >> 8);
    head += static_cast<char>(length & 0xff);
  } else {
    head += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      head += static_cast<char>((length >> shift) & 0xff);
  }
  if (masked) head += "\x12\x34\x56\x78";
  return head;
}

inline std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true,
                               bool masked = true) {
  std::string frame = FrameHead(opcode, payload.size(), fin, masked);
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  for (size_t i = 0; i < payload.size(); ++i) {
    frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  }
  return frame;
}

struct ServerFrame {
  uint8_t opcode = 0;
  bool fin = false;
  bool masked = false;
  std::string payload;
  // The close frame's status code; 0 when it carries none.
  uint16_t CloseCode() const {
    if (payload.size() < 2) return 0;
    return static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) |
                                 static_cast<uint8_t>(payload[1]));
  }
};

// Takes one whole frame off the front of buffer, if one is there.
inline bool TakeServerFrame(std::string& buffer, ServerFrame& frame) {
  if (buffer.size() < 2) return false;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(buffer[i]); };
  frame.fin = (byte(0) & 0x80) != 0;
  frame.opcode = byte(0) & 0x0f;
  frame.masked = (byte(1) & 0x80) != 0;
  uint64_t length = byte(1) & 0x7f;
  size_t at = 2;
  if (length >= 126) {
    const size_t bytes = length == 126 ? 2 : 8;
    if (buffer.size() < at + bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(at + i);
    at += bytes;
  }
  if (frame.masked) at += 4;
  if (buffer.size() < at + length) return false;
  frame.payload = buffer.substr(at, length);
  buffer.erase(0, at + length);
  return true;
}

}  // namespace brenvix::testing
