#pragma once
// A terminal's answer to a cursor-position request (ESC [ row ; column R), found in the caller's
// bytes as they come, one read after another: the bytes that may still begin an answer wait (a
// dozen at most), every other byte passes on at once and in order.
#include <string>

namespace brenvix {

class CursorAnswerFinder {
 public:
  // Takes one byte; passed gets the bytes that are no part of an answer. True when the byte
  // ends an answer: Column() tells its column, and the answer's bytes are gone.
  bool Feed(char byte, std::string& passed);
  // Stops waiting for the rest of an answer: what waited goes to passed.
  void Release(std::string& passed);
  int Column() const { return column_; }

 private:
  enum class Fit { kNone, kBeginning, kWhole };
  Fit Check();

  std::string waiting_;
  int column_ = 0;
};

}  // namespace brenvix
