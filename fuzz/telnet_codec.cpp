// Any bytes from a telnet client, cut into reads anywhere: the keys and answers do not depend on
// where the reads were cut, and the program's own bytes come back whole through a second codec.
#include "line/telnet_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// What the far end's decoder should hand on: a CR swallows the NUL or LF right behind it.
std::string AsKeys(const std::string& sent) {
  std::string keys;
  bool afterCr = false;
  for (char c : sent) {
    if (afterCr && (c == '\0' || c == '\n')) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    keys += c;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const uint8_t step = data[0] % 16 + 1;

  auto whole = brenvix::MakeTelnetCodec();
  std::string wholeData, wholeReply;
  whole->Greeting();
  whole->Decode(bytes.data(), bytes.size(), wholeData, wholeReply);

  auto pieces = brenvix::MakeTelnetCodec();
  std::string pieceData, pieceReply;
  pieces->Greeting();
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t n = bytes.size() - at < step ? bytes.size() - at : step;
    pieces->Decode(bytes.data() + at, n, pieceData, pieceReply);
  }
  // Keys and answers do not depend on where the reads were cut (also for a peer that tries to
  // start compression we never agreed to: such subnegotiations never reach libtelnet).
  if (pieceData != wholeData || pieceReply != wholeReply) std::abort();
  if (wholeData.size() > bytes.size()) std::abort();

  // The same bytes as the program's output: escaped for the wire, read back by a client.
  std::string wire;
  whole->Encode(bytes.data(), bytes.size(), wire);
  auto client = brenvix::MakeTelnetCodec();
  std::string back, ignored;
  client->Decode(wire.data(), wire.size(), back, ignored);
  if (back != AsKeys(bytes)) std::abort();
  return 0;
}
