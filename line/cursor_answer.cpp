#include "line/cursor_answer.h"

namespace brenvix {
namespace {

// Digits a row or a column may have; a longer number is no answer.
constexpr size_t kMostDigits = 5;

}  // namespace

// How far waiting_ goes as an answer; sets column_ when it is one.
CursorAnswerFinder::Fit CursorAnswerFinder::Check() {
  size_t i = 0;
  const size_t size = waiting_.size();
  auto next = [&](char c) { return i < size && waiting_[i] == c; };
  auto number = [&](int& value) {
    const size_t start = i;
    value = 0;
    while (i < size && waiting_[i] >= '0' && waiting_[i] <= '9') {
      if (i - start == kMostDigits) return false;
      value = value * 10 + (waiting_[i] - '0');
      ++i;
    }
    return i > start || i == size;
  };
  int row = 0, column = 0;
  if (!next('\x1b')) return size == 0 ? Fit::kBeginning : Fit::kNone;
  ++i;
  if (i == size) return Fit::kBeginning;
  if (!next('[')) return Fit::kNone;
  ++i;
  if (!number(row)) return Fit::kNone;
  if (i == size) return Fit::kBeginning;
  if (!next(';')) return Fit::kNone;
  ++i;
  if (!number(column)) return Fit::kNone;
  if (i == size) return Fit::kBeginning;
  if (!next('R') || i + 1 != size) return Fit::kNone;
  column_ = column;
  return Fit::kWhole;
}

bool CursorAnswerFinder::Feed(char byte, std::string& passed) {
  waiting_ += byte;
  while (!waiting_.empty()) {
    switch (Check()) {
      case Fit::kWhole:
        waiting_.clear();
        return true;
      case Fit::kBeginning:
        return false;
      case Fit::kNone:
        // Not an answer from its first byte on: that byte passes, the rest may still begin one.
        passed += waiting_.front();
        waiting_.erase(0, 1);
        break;
    }
  }
  return false;
}

void CursorAnswerFinder::Release(std::string& passed) {
  passed += waiting_;
  waiting_.clear();
}

}  // namespace brenvix
