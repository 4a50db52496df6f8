#pragma once
// What a browser asks of a websocket line before its frames begin: an HTTP/1.1 request for the
// web terminal's page, or the upgrade to a WebSocket (RFC 6455). Plain functions over the bytes
// read so far; web_gate.h does the reading and writing.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace brenvix {

// A request head longer than this, or not complete this long after the connection, is refused.
inline constexpr size_t kWebRequestLimit = 8192;
inline constexpr auto kWebRequestPatience = std::chrono::seconds(10);

struct WebRequest {
  enum class Kind { kIncomplete, kBad, kPage, kUpgrade };
  Kind kind = Kind::kIncomplete;
  std::string path;  // kPage, kUpgrade
  std::string key;   // kUpgrade: Sec-WebSocket-Key
  // kUpgrade: the character set the page says its terminal reads ("/?charset=utf8" or cp437),
  // so that no probe need wait for its answer; empty when it says none.
  std::string charset;
  size_t headSize = 0;  // the request's bytes up to and including its empty line
  std::string why;      // kBad: what was wrong, for the 400 and the log
  bool wrongVersion = false;
};

// Reads the request in bytes (what has come so far).
WebRequest ReadWebRequest(std::string_view bytes);

// Sec-WebSocket-Accept for a key: base64 of the SHA-1 of the key and the protocol's GUID.
std::string WebSocketAccept(std::string_view key);

// The whole responses, ready for the wire.
std::string UpgradeResponse(const WebRequest& request);
std::string BadRequestResponse(const WebRequest& request);
// "/" is the page, "/xterm.js" and "/xterm.css" what it loads, from webDir; anything else 404.
std::string PageResponse(const WebRequest& request, const std::filesystem::path& webDir);

}  // namespace brenvix
