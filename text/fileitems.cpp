#include "text/fileitems.h"

#include <cmath>
#include <limits>

#include "text/run_error.h"

namespace brenvix {

namespace {

constexpr char kEndOfText = '\x1a';

char Next(const TextFileBuffer& file) { return file.bytes[file.position]; }

void SkipBlanks(TextFileBuffer& file) {
  while (!AtEnd(file) && Next(file) == ' ') ++file.position;
}

// A carriage return, and a line feed right behind it.
void ConsumeLineEnd(TextFileBuffer& file) {
  ++file.position;
  if (!AtEnd(file) && Next(file) == '\n') ++file.position;
}

// What ends an item once it is read: a comma, or a line end; anything else stays for the next.
void ConsumeSeparator(TextFileBuffer& file) {
  SkipBlanks(file);
  if (AtEnd(file)) return;
  if (Next(file) == ',') {
    ++file.position;
  } else if (Next(file) == '\r') {
    ConsumeLineEnd(file);
  }
}

// No text may grow beyond the longest one the program can hold.
void Append(Text& text, char c) {
  if (text.size() >= kMaxTextLength) throw RunError(error_text::kIllegalFunctionCall);
  text += c;
}

Text QuotedItem(TextFileBuffer& file) {
  ++file.position;  // the opening quote
  Text item;
  while (!AtEnd(file) && Next(file) != '"') Append(item, file.bytes[file.position++]);
  if (!AtEnd(file)) ++file.position;  // the closing quote
  ConsumeSeparator(file);
  return item;
}

Text PlainItem(TextFileBuffer& file) {
  Text item;
  bool afterLineFeed = false;
  while (!AtEnd(file)) {
    char c = Next(file);
    if (c == ',') {
      ++file.position;
      break;
    }
    if (c == '\r' && !afterLineFeed) {
      ConsumeLineEnd(file);
      break;
    }
    ++file.position;
    afterLineFeed = c == '\n';
    if (c != '\n' && c != '\r' && c != '\0') Append(item, c);
  }
  std::size_t start = item.find_first_not_of(" \t\n");
  if (start == Text::npos) return {};
  std::size_t end = item.find_last_not_of(' ');
  return item.substr(start, end - start + 1);
}

void RequireMore(const TextFileBuffer& file) {
  if (AtEnd(file)) throw RunError(error_text::kInputPastEnd);
}

}  // namespace

bool AtEnd(const TextFileBuffer& file) {
  return file.position >= file.bytes.size() || Next(file) == kEndOfText;
}

Text ReadItem(TextFileBuffer& file) {
  SkipBlanks(file);
  RequireMore(file);
  return Next(file) == '"' ? QuotedItem(file) : PlainItem(file);
}

float ReadNumber(TextFileBuffer& file) {
  SkipBlanks(file);
  RequireMore(file);
  Text item;
  bool afterLineFeed = false;
  while (!AtEnd(file)) {
    char c = Next(file);
    if (c == ' ' || c == ',' || (c == '\r' && !afterLineFeed)) break;
    ++file.position;
    afterLineFeed = c == '\n';
    if (c == '\0' || c == '\r') continue;
    Append(item, c);
  }
  ConsumeSeparator(file);
  const double value = TextToNumber(item);
  // Kept in single precision: a magnitude beyond its range does not fit the number it goes into.
  if (std::fabs(value) > std::numeric_limits<float>::max()) throw RunError(error_text::kOverflow);
  return static_cast<float>(value);
}

Text ReadLine(TextFileBuffer& file) {
  RequireMore(file);
  Text line;
  bool afterLoneLineFeed = false;
  while (!AtEnd(file)) {
    char c = Next(file);
    if (c == '\r' && !afterLoneLineFeed) {
      ConsumeLineEnd(file);
      break;
    }
    ++file.position;
    // A line feed without a carriage return before it, and a carriage return right behind such
    // a line feed, are ordinary bytes of the line.
    afterLoneLineFeed = c == '\n';
    if (c != '\0') Append(line, c);
  }
  return line;
}

std::string FormatLine(const Text& text) { return text + "\r\n"; }

}  // namespace brenvix
