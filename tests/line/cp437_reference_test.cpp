// The caller's character set against the reference table of code page 437 (the Unicode
// consortium's CP437 mapping, written out here and not taken from the program): a UTF-8 caller
// gets every byte 80-FF as its character and sends it back as that byte; 00-7F pass as sent.
#include <gtest/gtest.h>

#include <string>

#include "line/caller_terminal.h"

namespace brenvix {
namespace {

// Bytes 80-FF, sixteen to a row.
constexpr char32_t kReference[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// UTF-8 by the book, for code points below 10000h.
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

class PlainCodec final : public LineCodec {
 public:
  void Decode(const char* bytes, size_t size, std::string& data, std::string&) override {
    data.append(bytes, size);
  }
  void Encode(const char* bytes, size_t size, std::string& wire) override {
    wire.append(bytes, size);
  }
};

struct Utf8Caller {
  PlainCodec codec;
  CallerTerminal terminal{LineCharset::kUtf8, false, codec};
  CallerTerminal::Clock::time_point now = CallerTerminal::Clock::now();
  Utf8Caller() {
    std::string wire;
    terminal.Start(now, wire);
  }
  std::string Sees(uint8_t byte) {
    const char c = static_cast<char>(byte);
    std::string out;
    terminal.Output(&c, 1, out);
    return out;
  }
  std::string Sends(const std::string& typed) {
    std::string keys, out;
    terminal.Input(typed, true, now, keys, out);
    return keys;
  }
};

TEST(Cp437Reference, EveryHighByteIsItsCharacterBothWays) {
  Utf8Caller caller;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const std::string character = Utf8(kReference[byte - 0x80]);
    EXPECT_EQ(caller.Sees(static_cast<uint8_t>(byte)), character);
    EXPECT_EQ(caller.Sends(character), std::string(1, static_cast<char>(byte)));
  }
}

TEST(Cp437Reference, LowBytesPassAsSent) {
  Utf8Caller caller;
  for (int byte = 0x00; byte <= 0x7F; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(caller.Sees(static_cast<uint8_t>(byte)), std::string(1, static_cast<char>(byte)));
  }
}

}  // namespace
}  // namespace brenvix
