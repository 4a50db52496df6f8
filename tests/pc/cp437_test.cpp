/*
 * Checks code page 437 conversion from bytes to glyphs and back, as UTF-8 text, and to printable
 * ASCII substitutes. A few glyphs are compared with hand-written values, while loops over the byte
 * range check uniqueness, round trips and printability.
 */
#include "pc/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace brenvix {
namespace {

TEST(Cp437, GlyphsOfTheCharacterRom) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {{0x00, U' '}, {0x01, U'☺'}, {0x07, U'•'}, {0x0A, U'◙'},
                        {0x1B, U'←'}, {0x41, U'A'}, {0x7F, U'⌂'}, {0x80, U'Ç'},
                        {0x9B, U'¢'}, {0xB0, U'░'}, {0xC9, U'╔'}, {0xDB, U'█'},
                        {0xE1, U'ß'}, {0xE6, U'µ'}, {0xFE, U'■'}, {0xFF, U'\u00a0'}};
  for (const Case& c : cases) EXPECT_EQ(c.glyph, Cp437ToUnicode(c.byte)) << int(c.byte);
  EXPECT_EQ(
      "\xe2\x95\x94\xe2\x95\x90"
      "A\xc3\x87",
      Cp437TextToUtf8("\xc9\xcd"
                      "A\x80"));
}

TEST(Cp437, EveryByteButBlankHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shares the space glyph with 0x20, and the way back gives 0x20.
  // That also frees 0 to mean no match in value_or.
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t glyph = Cp437ToUnicode(static_cast<uint8_t>(byte));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte << " shares its glyph";
    EXPECT_EQ(byte, UnicodeToCp437(glyph).value_or(0)) << byte;
  }
  EXPECT_EQ(0x20, UnicodeToCp437(U' ').value_or(0));
  EXPECT_FALSE(UnicodeToCp437(U'€').has_value());
  // Byte 0x1B draws a left arrow, so the control code U+001B itself has no byte.
  EXPECT_FALSE(UnicodeToCp437(U'\x1b').has_value());
}

TEST(Cp437, AsciiStandInsNeverControlTheTerminal) {
  for (int byte = 0; byte < 256; ++byte) {
    const char ascii = Cp437ToAscii(static_cast<uint8_t>(byte));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << byte;
  }
  EXPECT_EQ('+', Cp437ToAscii(0xC9));
  EXPECT_EQ('-', Cp437ToAscii(0xCD));
  EXPECT_EQ('#', Cp437ToAscii(0xDB));
}

}  // namespace
}  // namespace brenvix
