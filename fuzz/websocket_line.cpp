// Any bytes from a browser, before and after the upgrade: the HTTP request reader never reads
// past what it was given and answers every request; the WebSocket codec, fed the same bytes cut
// into reads anywhere, hands on the same keys whatever the cuts, never more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "line/web_request.h"
#include "line/websocket_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t step = data[0] % 32 + 1;

  const brenvix::WebRequest request = brenvix::ReadWebRequest(bytes);
  if (request.headSize > bytes.size()) std::abort();
  if (request.kind == brenvix::WebRequest::Kind::kUpgrade) {
    if (brenvix::WebSocketAccept(request.key).size() != 28) std::abort();
  }
  if (request.kind == brenvix::WebRequest::Kind::kBad &&
      brenvix::BadRequestResponse(request).rfind("HTTP/1.1 400 ", 0) != 0) {
    std::abort();
  }

  auto whole = brenvix::MakeWebSocketCodec();
  std::string wholeData, wholeReply;
  whole->Decode(bytes.data(), bytes.size(), wholeData, wholeReply);

  auto pieces = brenvix::MakeWebSocketCodec();
  std::string pieceData, pieceReply;
  for (size_t at = 0; at < bytes.size(); at += step) {
    const size_t n = bytes.size() - at < step ? bytes.size() - at : step;
    pieces->Decode(bytes.data() + at, n, pieceData, pieceReply);
  }
  // wslay may find a fault in a frame not yet whole sooner when it comes in small reads.
  if (!whole->CallerLeft() && !pieces->CallerLeft()) {
    if (pieceData != wholeData || pieceReply != wholeReply) std::abort();
  } else {
    // A fault (text that is no UTF-8, a bad close) ends the call where it is found: what came
    // before it in the same chunk may or may not have gone on, so one is the start of the other.
    const std::string& shorter = pieceData.size() < wholeData.size() ? pieceData : wholeData;
    const std::string& longer = pieceData.size() < wholeData.size() ? wholeData : pieceData;
    if (longer.compare(0, shorter.size(), shorter) != 0) std::abort();
  }
  // What a read brings out is never more than the read: the caller's terminal counts on it.
  if (wholeData.size() > bytes.size()) std::abort();
  return 0;
}
