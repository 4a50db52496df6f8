#pragma once
// Reading items, numbers and lines from a text file's bytes, and writing lines.
// A byte 1A ends the file for every reader.
#include <cstddef>
#include <string>

#include "text/text.h"

namespace brenvix {

// The bytes of one open file and the read position in them.
struct TextFileBuffer {
  std::string bytes;
  std::size_t position = 0;
};

// True when nothing more can be read: the end, or a byte 1A next.
bool AtEnd(const TextFileBuffer& file);
// Each raises "Input past end of file" when nothing is left to read.
Text ReadItem(TextFileBuffer& file);
float ReadNumber(TextFileBuffer& file);
Text ReadLine(TextFileBuffer& file);
// The text followed by CR LF.
std::string FormatLine(const Text& text);

}  // namespace brenvix
