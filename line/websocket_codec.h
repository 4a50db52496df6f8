#pragma once
// A WebSocket line (RFC 6455, server side) once the HTTP upgrade is done: the caller's binary and
// text frames are their keys, the program's bytes go out as binary frames. Framing, masking,
// fragments, ping/pong and the close handshake are libwslay's; a close frame, a protocol fault or
// a message over the limits below ends the call (the caller has hung up).
#include <cstdint>
#include <memory>

#include "line/telnet_codec.h"

namespace brenvix {

// No caller types this much in one message, nor sends it in this many fragments (a browser sends
// one frame a message); past either the line is closed with 1009, message too big.
inline constexpr uint64_t kWebSocketMessageLimit = 1 << 20;
inline constexpr uint64_t kWebSocketFragmentLimit = 4096;

std::unique_ptr<LineCodec> MakeWebSocketCodec();

}  // namespace brenvix
