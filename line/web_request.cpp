/*
 * Judges one HTTP request from the bytes read so far and builds the complete text of each answer.
 * ReadWebRequest looks for the end of the head, has ParseHead split it, then calls it a page
 * request or passes it to CheckUpgrade. The verdict and its details travel in a WebRequest, from
 * which the response functions later work. Nothing is kept between calls, so a request that is
 * still incomplete is read again from its first byte when more has come.
 */
#include "line/web_request.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace brenvix {
namespace {

// RFC 6455 fixes this text for every server: with one character changed, browsers would refuse the
// handshake.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the step
  // through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's bytes and must not outlive them. A carriage return is
// dropped only at the back, where a CRLF line end leaves one.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Where the head ends (after its empty line), or npos.
size_t HeadEnd(std::string_view bytes) {
  // Lines may end in CRLF or a bare LF. In "a\r\n\r\n" the first line feed is at 2, a CRLF
  // follows, and the result is 5. When the bytes stop right after a line end, neither test matches
  // and the head counts as unfinished.
  for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

// A comma-separated header value holds token, in any case.
bool HasToken(std::string_view value, std::string_view token) {
  // Only the value is lower-cased, so token must be passed in lower case. "keep-alive, Upgrade"
  // holds "upgrade"; an empty value holds nothing.
  while (!value.empty()) {
    const size_t comma = value.find(',');
    if (Lower(Trim(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

struct Head {
  std::string method, path, version;
  std::vector<std::pair<std::string, std::string>> fields;  // names lower-cased
  // When a name was sent twice the first value wins. A field sent with an empty value is still
  // found, unlike one that is absent.
  std::optional<std::string> Field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

bool ParseHead(std::string_view head, Head& out, std::string& why) {
  size_t end = head.find('\n');
  std::string_view line = Trim(head.substr(0, end));
  const size_t space1 = line.find(' ');
  const size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
  // Exactly two spaces are accepted, so "GET  / HTTP/1.1" with a doubled space is refused rather
  // than read with an empty path.
  if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) {
    why = "no request line";
    return false;
  }
  out.method = line.substr(0, space1);
  out.path = line.substr(space1 + 1, space2 - space1 - 1);
  out.version = line.substr(space2 + 1);
  while (end != std::string_view::npos) {
    const size_t start = end + 1;
    end = head.find('\n', start);
    line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    // A line that starts with a blank would be the continuation of the one before (folding); it is
    // refused, not joined.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
        line.front() == '\t') {
      why = "a header line that is not NAME: VALUE";
      return false;
    }
    out.fields.emplace_back(Lower(line.substr(0, colon)),
                            std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

bool KeyIsSixteenBytes(std::string_view key) {
  // Sixteen bytes make 24 base64 characters, padding included. That length alone proves little,
  // since 24 characters can also hold 17 or 18 bytes, so the decoded length is checked as well.
  if (key.size() != 24) return false;
  base64_decode_ctx decoder;
  base64_decode_init(&decoder);
  uint8_t bytes[BASE64_DECODE_LENGTH(24)];
  size_t length = sizeof bytes;
  return base64_decode_update(&decoder, &length, bytes, key.size(), key.data()) == 1 &&
         base64_decode_final(&decoder) == 1 && length == 16;
}

// A request that carries any of the upgrade's headers is an upgrade, and must be a whole one.
void CheckUpgrade(const Head& head, WebRequest& request) {
  // The checks below stop at the first failure, so why names only that one.
  const auto bad = [&request](std::string why) {
    request.kind = WebRequest::Kind::kBad;
    request.why = std::move(why);
  };
  const std::optional<std::string> upgrade = head.Field("upgrade");
  const std::optional<std::string> connection = head.Field("connection");
  const std::optional<std::string> version = head.Field("sec-websocket-version");
  const std::optional<std::string> key = head.Field("sec-websocket-key");
  if (!head.Field("host")) return bad("no Host header");
  if (!upgrade || !HasToken(*upgrade, "websocket")) return bad("no Upgrade: websocket header");
  if (!connection || !HasToken(*connection, "upgrade")) return bad("no Connection: Upgrade header");
  if (!version || *version != "13") {
    // Set for a missing version too; BadRequestResponse then adds the header that names version
    // 13.
    request.wrongVersion = true;
    return bad("Sec-WebSocket-Version is not 13");
  }
  if (!key || !KeyIsSixteenBytes(*key)) return bad("no Sec-WebSocket-Key of 16 bytes");
  request.kind = WebRequest::Kind::kUpgrade;
  request.key = *key;
  const size_t query = request.path.find('?');
  if (query != std::string::npos) {
    const std::string asked = request.path.substr(query + 1);
    // The 8 skips "charset=", leaving "utf8" or "cp437". Any other query is ignored without
    // refusing the upgrade.
    if (asked == "charset=utf8" || asked == "charset=cp437") request.charset = asked.substr(8);
    request.path.erase(query);
  }
}

}  // namespace

WebRequest ReadWebRequest(std::string_view bytes) {
  WebRequest request;
  // The head must end within the first kWebRequestLimit bytes, even if more have been read.
  const size_t end = HeadEnd(bytes.substr(0, std::min(bytes.size(), kWebRequestLimit)));
  if (end == std::string_view::npos) {
    // Below the limit the request stays kIncomplete, its default, and can be tried again with more
    // bytes.
    if (bytes.size() >= kWebRequestLimit) {
      request.kind = WebRequest::Kind::kBad;
      request.why = "a request head over " + std::to_string(kWebRequestLimit) + " bytes";
    }
    return request;
  }
  request.headSize = end;
  Head head;
  if (!ParseHead(bytes.substr(0, end), head, request.why)) {
    request.kind = WebRequest::Kind::kBad;
    return request;
  }
  // Set before the method is checked, so a request refused for its method or version still carries
  // its path.
  request.path = head.path;
  if (head.method != "GET" || head.version != "HTTP/1.1") {
    request.kind = WebRequest::Kind::kBad;
    request.why = "only GET over HTTP/1.1 is served";
    return request;
  }
  const bool upgrading = head.Field("upgrade") || head.Field("sec-websocket-key") ||
                         head.Field("sec-websocket-version") ||
                         HasToken(head.Field("connection").value_or(""), "upgrade");
  if (upgrading) {
    CheckUpgrade(head, request);
  } else {
    request.kind = WebRequest::Kind::kPage;
  }
  return request;
}

std::string WebSocketAccept(std::string_view key) {
  sha1_ctx hash;
  sha1_init(&hash);
  sha1_update(&hash, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  sha1_update(&hash, kWebSocketGuid.size(),
              reinterpret_cast<const uint8_t*>(kWebSocketGuid.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&hash, sizeof digest, digest);
  // A 20-byte digest becomes 28 characters. No zero byte ends them, so the string is built with an
  // explicit length.
  char text[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
  base64_encode_raw(text, sizeof digest, digest);
  return std::string(text, sizeof text);
}

// Meant for a kUpgrade request, as the key is empty in the other kinds. It has no body: frames
// follow right after the empty line.
std::string UpgradeResponse(const WebRequest& request) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         WebSocketAccept(request.key) + "\r\n\r\n";
}

namespace {

// extra goes in between two header lines, so it must be empty or end in its own CRLF.
std::string Response(std::string_view status, std::string_view type, const std::string& body,
                     std::string_view extra = "") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n" + std::string(extra) +
         "Connection: close\r\n\r\n" + body;
}

}  // namespace

std::string BadRequestResponse(const WebRequest& request) {
  // A client that speaks another version hears which one we speak.
  return Response("400 Bad Request", "text/plain; charset=utf-8", request.why + "\n",
                  request.wrongVersion ? "Sec-WebSocket-Version: 13\r\n" : "");
}

std::string PageResponse(const WebRequest& request, const std::filesystem::path& webDir) {
  struct Served {
    std::string_view path, file, type;
  };
  static constexpr Served kServed[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
      {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
  };
  for (const Served& served : kServed) {
    // The path is only compared with the table and the file name comes from the table, so no text
    // from the request becomes part of a file path.
    if (request.path != served.path) continue;
    std::ifstream in(webDir / served.file, std::ios::binary);
    // A file that cannot be opened in webDir ends in the same 404 as an unknown path.
    if (!in) break;
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Response("200 OK", served.type, body);
  }
  return Response("404 Not Found", "text/plain; charset=utf-8", "not found\n");
}

}  // namespace brenvix
