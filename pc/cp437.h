#pragma once
// The glyphs of the PC's character set (code page 437) as Unicode, for drawing a screen cell on
// a modern terminal. Every byte has a glyph, control bytes included.
#include <cstdint>
#include <optional>
#include <string>

namespace brenvix {

// The character the PC shows for a byte: 0x01 is a smiling face, 0x1B an arrow, 0x00 blank.
char32_t Cp437ToUnicode(uint8_t byte);
// The same as UTF-8 bytes.
std::string Cp437ToUtf8(uint8_t byte);
std::string Cp437TextToUtf8(const std::string& bytes);
// The byte that shows a character, preferring printable bytes; nothing when the PC has no glyph.
std::optional<uint8_t> UnicodeToCp437(char32_t character);
// A plain ASCII stand-in for terminals that cannot show Unicode.
char Cp437ToAscii(uint8_t byte);

}  // namespace brenvix
